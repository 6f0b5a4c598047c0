// How late a pulse ends: relay 1 pulsed on again and again on the virtual printer port,
// with the lamp refresh reading the port as in the program, on the real clock. A
// pulse lasts from the start's byte written to the end's byte written; how much longer
// than asked it lasted is its lateness.
//
//   bench_pulse_end [pulses]      (default 300; lengths 10, 20, 50, 100 and 250 ms in turn)

#include "Emulator.h"
#include "Figures.h"
#include "engine/RelayBox.h"

#include <QCoreApplication>
#include <QEventLoop>
#include <QTemporaryDir>
#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <numeric>
#include <vector>

using Steady = std::chrono::steady_clock;

int main(int argc, char **argv)
{
    if (SaidNoFiguresUnderEmulator(argv[0]))
        return 0;
    const int pulses = argc > 1 ? std::atoi(argv[1]) : 300;
    QCoreApplication app(argc, argv);
    QTemporaryDir dir;
    if (!BindVirtualPort(dir))
        return 1;
    RelayBox box;
    Steady::time_point started, stopped;
    QEventLoop ended;
    QObject::connect(&box, &RelayBox::OutputsAboutToBeWritten, &box, [&](quint8 value) {
        if (value & 0x80) {
            started = Steady::now();
        } else {
            stopped = Steady::now();
            ended.exit();
        }
    });

    const int lengths[] = {10, 20, 50, 100, 250};
    std::vector<double> late;
    for (int i = 0; i < pulses; ++i) {
        const int ms = lengths[i % std::size(lengths)];
        if (!box.Pulse(1, true, ms).Ok()) {
            std::fprintf(stderr, "the pulse was refused\n");
            return 1;
        }
        ended.exec();
        late.push_back(std::chrono::duration<double, std::milli>(stopped - started).count() - ms);
    }
    std::sort(late.begin(), late.end());
    const double mean = std::accumulate(late.begin(), late.end(), 0.0) / late.size();
    std::printf("Pulse ends on the virtual port, %d pulses of 10 to 250 ms: late by mean %.3f ms, median %.3f, "
                "p99 %.3f, max %.3f; earliest %.3f\n",
                pulses, mean, Percentile(late, 0.5), Percentile(late, 0.99), late.back(), late.front());
    return 0;
}
