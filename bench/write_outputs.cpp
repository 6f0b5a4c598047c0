// The cost of one output change on the virtual printer port: four port writes and two
// pauses of at least 1 ms each, so 2 ms is the floor. Reports mean, median, p99 and
// max of WriteOutputs over the calls, the shortest and median pause, and the processor time
// a call takes (what waiting on the pauses costs a machine that runs many Tolvanes).
//
//   bench_write_outputs [calls]      (default 2000)

#include "Emulator.h"
#include "Figures.h"
#include "engine/RelayBox.h"
#include "platform/Services.h"

#include <QCoreApplication>
#include <QTemporaryDir>
#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <numeric>
#include <vector>

namespace {

using Steady = std::chrono::steady_clock;

double Ms(Steady::duration d)
{
    return std::chrono::duration<double, std::milli>(d).count();
}

// The program's own pause, timed.
class TimedPause : public ::Pause {
public:
    explicit TimedPause(::Pause &real) : m_real(real) { }
    void Sleep1ms() override
    {
        const auto start = Steady::now();
        m_real.Sleep1ms();
        pauses.push_back(Ms(Steady::now() - start));
    }
    std::vector<double> pauses;

private:
    ::Pause &m_real;
};

} // namespace

int main(int argc, char **argv)
{
    if (SaidNoFiguresUnderEmulator(argv[0]))
        return 0;
    const int calls = argc > 1 ? std::atoi(argv[1]) : 2000;
    QCoreApplication app(argc, argv);
    QTemporaryDir dir;
    if (!BindVirtualPort(dir))
        return 1;
    RelayBox box;
    TimedPause pause(*Platform().pause);
    Platform().pause = &pause;

    std::vector<double> ms;
    const std::clock_t processor = std::clock();
    for (int i = 0; i < calls; ++i) {
        const auto start = Steady::now();
        box.WriteOutputs(i & 0xFF);
        ms.push_back(Ms(Steady::now() - start));
    }
    const double processorMs = double(std::clock() - processor) * 1000 / CLOCKS_PER_SEC / calls;
    std::sort(ms.begin(), ms.end());
    std::sort(pause.pauses.begin(), pause.pauses.end());
    const double mean = std::accumulate(ms.begin(), ms.end(), 0.0) / ms.size();
    std::printf("WriteOutputs on the virtual port, %d calls: mean %.3f ms, median %.3f, "
                "p99 %.3f, max %.3f; pauses: shortest %.4f ms, median %.4f; processor time %.3f ms a call\n",
                calls, mean, Percentile(ms, 0.5), Percentile(ms, 0.99), ms.back(), pause.pauses.front(),
                Percentile(pause.pauses, 0.5), processorMs);
    return 0;
}
