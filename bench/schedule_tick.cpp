// The cost of one weekly schedule tick at its heaviest: every period of every page
// enabled and matching, today selected on every page, so each tick makes 24 writes.
// The port is the recording port and the strobe pauses return at once, so the figures
// are the window's own work per tick, without the 2 ms of pauses each write has on
// real hardware.

#include "Emulator.h"
#include "WindowFixture.h"

#include <QApplication>
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <numeric>
#include <vector>

namespace {

constexpr int WarmUpTicks = 100;
constexpr int MeasuredTicks = 2000;

void ArmEverything(WindowFixture &window)
{
    TForm1 &form = *window.form;
    window.Click(form.modeButton[int(ControlMode::TimePeriod)]);
    const int today = window.platform.clock.now.date().dayOfWeek() - 1; // Monday first
    for (int page = 0; page < Channels; ++page) {
        form.weekdayBox[page][today]->setChecked(true);
        for (int period = 0; period < Periods; ++period) {
            form.enableBox[page][period]->setChecked(true);
            form.startEdit[page][period]->setText(QStringLiteral("00:00:00"));
            form.endEdit[page][period]->setText(QStringLiteral("23:59:59"));
        }
    }
    window.Click(form.Button5);
}

double Microseconds(std::chrono::steady_clock::duration elapsed)
{
    return std::chrono::duration<double, std::micro>(elapsed).count();
}

} // namespace

int main(int argc, char **argv)
{
    if (SaidNoFiguresUnderEmulator(argv[0]))
        return 0;
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    WindowFixture window;
    ArmEverything(window);
    TTimer *timer = window.box->Timer5;
    if (!timer->Enabled()) {
        std::fprintf(stderr, "the schedule did not arm\n");
        return 1;
    }

    for (int tick = 0; tick < WarmUpTicks; ++tick)
        window.Tick(timer);
    window.port.Clear();
    window.platform.pause.pauses = 0;
    window.Tick(timer);
    const std::size_t writes = window.port.OutputWrites().size();
    const int pauses = window.platform.pause.pauses;

    std::vector<double> times;
    times.reserve(MeasuredTicks);
    for (int tick = 0; tick < MeasuredTicks; ++tick) {
        window.port.Clear();
        const auto start = std::chrono::steady_clock::now();
        window.Tick(timer);
        times.push_back(Microseconds(std::chrono::steady_clock::now() - start));
    }
    if (!window.platform.dialogs.errors.isEmpty()) {
        std::fprintf(stderr, "a tick failed: %s\n", qPrintable(window.platform.dialogs.errors.first()));
        return 1;
    }

    std::sort(times.begin(), times.end());
    const double mean = std::accumulate(times.begin(), times.end(), 0.0) / double(times.size());
    std::printf("schedule tick, 24 periods matching, %d ticks\n", MeasuredTicks);
    std::printf("writes per tick: %zu (strobe pauses per tick: %d)\n", writes, pauses);
    std::printf("mean %.1f us, median %.1f us, p99 %.1f us, min %.1f us, max %.1f us\n", mean,
                times[times.size() / 2], times[times.size() * 99 / 100], times.front(), times.back());
    return 0;
}
