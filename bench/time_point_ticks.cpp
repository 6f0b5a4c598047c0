// How the compare timer of the time-point mode falls on the wall clock's seconds.
// A row acts only when a tick falls inside its second, so a second without a tick is
// a missed time point. Runs the real main window offscreen in the time-point mode on
// the real clock (the port is a recording stand-in) and reports, over whole seconds:
// how many were observed, how many had no tick, how many had two or more, and the
// intervals between ticks. Since nothing is written meanwhile, it also reports the
// intervals of the lamp timer, which every output change would restart.
//
//   bench_time_point_ticks [--seconds N]     (default 600)

#include "Emulator.h"
#include "Figures.h"
#include "WindowFixture.h"

#include <QApplication>
#include <QCommandLineParser>
#include <QElapsedTimer>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <map>
#include <numeric>
#include <vector>

namespace {

struct Tick {
    qint64 wallMs;    // the local clock the rows compare with
    qint64 steadyNs;  // the monotonic clock, for the intervals
};

int SecondsToRun(const QApplication &app)
{
    QCommandLineParser parser;
    parser.addHelpOption();
    const QCommandLineOption seconds(QStringLiteral("seconds"),
                                     QStringLiteral("How long to run, in seconds."),
                                     QStringLiteral("N"), QStringLiteral("600"));
    parser.addOption(seconds);
    parser.process(app);
    bool ok = false;
    const int value = parser.value(seconds).toInt(&ok);
    if (!ok || value < 2)
        parser.showHelp(1);
    return value;
}

struct Recording {
    std::vector<Tick> compare; // Timer3
    std::vector<qint64> lampNs; // Timer1, monotonic
};

Recording RecordTicks(int seconds)
{
    // The fixture puts a settable clock in place; the rows must see the real one.
    Clock *realClock = Platform().clock;
    WindowFixture window;
    Platform().clock = realClock;
    window.Click("RadioButton5");

    Recording recording;
    recording.compare.reserve(std::size_t(seconds) * 2 + 16);
    recording.lampNs.reserve(std::size_t(seconds) * 12 + 16);
    QElapsedTimer steady;
    steady.start();
    QObject::connect(window.box->Timer3, &TTimer::Ticked, [&] {
        recording.compare.push_back({realClock->Now().toMSecsSinceEpoch(), steady.nsecsElapsed()});
    });
    QObject::connect(window.box->Timer1, &TTimer::Ticked,
                     [&] { recording.lampNs.push_back(steady.nsecsElapsed()); });
    QTimer::singleShot(seconds * 1000, qApp, &QCoreApplication::quit);
    qApp->exec();
    return recording;
}

std::vector<double> SortedIntervalsMs(const std::vector<qint64> &ns)
{
    std::vector<double> intervals;
    for (std::size_t i = 1; i < ns.size(); ++i)
        intervals.push_back((ns[i] - ns[i - 1]) / 1e6);
    std::sort(intervals.begin(), intervals.end());
    return intervals;
}

void ReportLamps(const std::vector<qint64> &ns)
{
    const std::vector<double> sorted = SortedIntervalsMs(ns);
    if (sorted.empty())
        return;
    std::vector<double> deviation;
    for (double interval : sorted)
        deviation.push_back(std::fabs(interval - 90.0));
    std::sort(deviation.begin(), deviation.end());
    const double mean = std::accumulate(sorted.begin(), sorted.end(), 0.0) / sorted.size();
    std::printf("lamp timer: %zu intervals, mean %.3f ms, p1 %.3f, median %.3f, p99 %.3f, "
                "max %.3f; p99 of |interval - 90 ms| %.3f ms\n",
                sorted.size(), mean, Percentile(sorted, 0.01), Percentile(sorted, 0.5),
                Percentile(sorted, 0.99), sorted.back(), Percentile(deviation, 0.99));
}

void Report(const std::vector<Tick> &ticks, int seconds)
{
    if (ticks.size() < 2) {
        std::printf("fewer than two ticks in %d s\n", seconds);
        return;
    }
    // Whole seconds strictly between the first and the last tick: the run's edges
    // cut seconds short.
    std::map<qint64, int> perSecond;
    for (const Tick &tick : ticks)
        ++perSecond[tick.wallMs / 1000];
    const qint64 first = ticks.front().wallMs / 1000 + 1;
    const qint64 last = ticks.back().wallMs / 1000 - 1;
    int observed = 0, empty = 0, doubled = 0;
    for (qint64 second = first; second <= last; ++second) {
        ++observed;
        const auto found = perSecond.find(second);
        const int count = found == perSecond.end() ? 0 : found->second;
        empty += count == 0;
        doubled += count >= 2;
    }

    std::vector<qint64> steadyNs;
    for (const Tick &tick : ticks)
        steadyNs.push_back(tick.steadyNs);
    const std::vector<double> sorted = SortedIntervalsMs(steadyNs);
    const double mean = std::accumulate(sorted.begin(), sorted.end(), 0.0) / sorted.size();
    const double phase = double(ticks.front().wallMs % 1000);

    std::printf("run: %d s, ticks: %zu, first tick %.0f ms into its second\n", seconds,
                ticks.size(), phase);
    std::printf("seconds observed: %d\n", observed);
    std::printf("seconds with no tick: %d\n", empty);
    std::printf("seconds with two or more ticks: %d\n", doubled);
    std::printf("interval ms: mean %.3f, p99 %.3f, max %.3f, min %.3f\n", mean,
                Percentile(sorted, 0.99), sorted.back(), sorted.front());
}

} // namespace

int main(int argc, char **argv)
{
    if (SaidNoFiguresUnderEmulator(argv[0]))
        return 0;
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    const int seconds = SecondsToRun(app);
    const Recording recording = RecordTicks(seconds);
    Report(recording.compare, seconds);
    ReportLamps(recording.lampNs);
    return 0;
}
