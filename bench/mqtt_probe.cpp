// Timing probe for the MQTT benchmarks (bench/mqtt_latency.sh, bench/fleet.sh): a
// libmosquitto client that sends commands to headless Tolvane instances and times
// what follows. Figures only.
//
//   bench_mqtt_probe latency PORT NODE STATEFILE [COMMANDS]
//     command published -> data register written (watched in the virtual port's state
//     file), and data register written -> relay state received
//   bench_mqtt_probe fleet PORT INSTANCES [ROUNDS]
//     group command published -> every instance's relay state received
//   bench_mqtt_probe burst PORT NODE [COMMANDS]
//     COMMANDS relay commands sent back to back: the longest wait for a state while
//     they are carried out, and the last state after the last command

#include "Emulator.h"
#include "VirtualPortState.h"

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <map>
#include <mosquitto.h>
#include <mutex>
#include <string>
#include <sys/mman.h>
#include <thread>
#include <unistd.h>
#include <vector>

namespace {

using Clock = std::chrono::steady_clock;

double Ms(Clock::duration d)
{
    return std::chrono::duration<double, std::milli>(d).count();
}

void Summary(const char *what, std::vector<double> values)
{
    std::sort(values.begin(), values.end());
    const auto at = [&](double q) { return values[std::min(values.size() - 1, size_t(q * values.size()))]; };
    std::printf("%-40s n=%zu  median %.2f ms  p99 %.2f ms  max %.2f ms\n", what, values.size(), at(0.5),
                at(0.99), values.back());
}

// Relay states as they arrive: topic -> (payload, arrival).
struct Inbox {
    std::mutex lock;
    std::condition_variable changed;
    std::map<std::string, std::pair<std::string, Clock::time_point>> last;
    std::vector<Clock::time_point> arrivals; // of every message, in order
};

void OnMessage(mosquitto *, void *data, const mosquitto_message *message)
{
    const auto now = Clock::now();
    auto *inbox = static_cast<Inbox *>(data);
    const std::lock_guard<std::mutex> guard(inbox->lock);
    inbox->last[message->topic] = {std::string(static_cast<const char *>(message->payload), message->payloadlen), now};
    inbox->arrivals.push_back(now);
    inbox->changed.notify_all();
}

mosquitto *Connect(int port, Inbox *inbox, const char *subscription)
{
    mosquitto_lib_init();
    mosquitto *mosq = mosquitto_new("tolvane-bench-probe", true, inbox);
    mosquitto_message_callback_set(mosq, OnMessage);
    mosquitto_int_option(mosq, MOSQ_OPT_TCP_NODELAY, 1);
    if (mosquitto_connect(mosq, "127.0.0.1", port, 60) != MOSQ_ERR_SUCCESS) {
        std::fprintf(stderr, "cannot connect to the broker on port %d\n", port);
        std::exit(1);
    }
    mosquitto_subscribe(mosq, nullptr, subscription, 0);
    mosquitto_loop_start(mosq);
    return mosq;
}

// False when the library refused to queue the message.
bool Publish(mosquitto *mosq, const std::string &topic, const char *payload)
{
    return mosquitto_publish(mosq, nullptr, topic.c_str(), int(std::strlen(payload)), payload, 0, false)
        == MOSQ_ERR_SUCCESS;
}

// Waits until pred(inbox) holds; false after 10 s.
template <class Pred>
bool WaitFor(Inbox &inbox, Pred pred)
{
    std::unique_lock<std::mutex> guard(inbox.lock);
    return inbox.changed.wait_for(guard, std::chrono::seconds(10), [&] { return pred(inbox); });
}

// Subscribed to one relay's state, once the instance has published it; null when it
// never does.
mosquitto *FollowState(int port, Inbox *inbox, const std::string &stateTopic)
{
    mosquitto *mosq = Connect(port, inbox, stateTopic.c_str());
    if (!WaitFor(*inbox, [&](Inbox &in) { return in.last.count(stateTopic); })) {
        std::fprintf(stderr, "no %s\n", stateTopic.c_str());
        return nullptr;
    }
    return mosq;
}

int Latency(int port, const std::string &node, const char *stateFile, int commands)
{
    const int fd = ::open(stateFile, O_RDONLY);
    if (fd < 0) {
        std::perror(stateFile);
        return 1;
    }
    const auto *shared = static_cast<const TolvaneVPortState *>(
        ::mmap(nullptr, sizeof(TolvaneVPortState), PROT_READ, MAP_SHARED, fd, 0));
    TolvaneVPortState state{};
    int data378 = -1;
    tolvane_vport_snapshot(shared, &state);
    for (int i = 0; i < TOLVANE_VPORT_PORT_COUNT; ++i) {
        if (state.ports[i].base == 0x378)
            data378 = i;
    }
    Inbox inbox;
    const std::string prefix = "tolvane/" + node;
    const std::string stateTopic = prefix + "/relay/1/state";
    mosquitto *mosq = FollowState(port, &inbox, stateTopic);
    if (!mosq)
        return 1;
    std::vector<double> toPort, toState, commandToState;
    for (int i = 0; i < commands; ++i) {
        const bool on = i % 2 == 0;
        const uint8_t expected = on ? 0x80 : 0x00;
        const auto sent = Clock::now();
        Publish(mosq, prefix + "/relay/1/set", on ? "ON" : "OFF");
        Clock::time_point written;
        for (;;) {
            tolvane_vport_snapshot(shared, &state);
            if (state.ports[data378].data == expected) {
                written = Clock::now();
                break;
            }
            if (Clock::now() - sent > std::chrono::seconds(10)) {
                std::fprintf(stderr, "command %d never reached the port\n", i);
                return 1;
            }
            sched_yield();
        }
        toPort.push_back(Ms(written - sent));
        if (!WaitFor(inbox, [&](Inbox &in) {
                const auto &last = in.last[stateTopic];
                return last.first == (on ? "ON" : "OFF") && last.second > sent;
            })) {
            std::fprintf(stderr, "no state for command %d\n", i);
            return 1;
        }
        toState.push_back(Ms(inbox.last[stateTopic].second - written));
        commandToState.push_back(Ms(inbox.last[stateTopic].second - sent));
    }
    Summary("command published -> port written", toPort);
    Summary("port written -> state received", toState);
    Summary("command published -> state received", commandToState);
    return 0;
}

int Fleet(int port, int instances, int rounds)
{
    Inbox inbox;
    mosquitto *mosq = Connect(port, &inbox, "tolvane/+/relay/1/state");
    const auto count = [&](Inbox &in, const char *payload, Clock::time_point after) {
        return std::count_if(in.last.begin(), in.last.end(), [&](const auto &entry) {
            return entry.second.first == payload && entry.second.second >= after;
        });
    };
    if (!WaitFor(inbox, [&](Inbox &in) { return int(in.last.size()) >= instances; })) {
        std::fprintf(stderr, "only %zu of %d instances publish their state\n", inbox.last.size(), instances);
        return 1;
    }
    std::vector<double> all;
    for (int round = 0; round < rounds; ++round) {
        const char *payload = round % 2 == 0 ? "ON" : "OFF";
        const auto sent = Clock::now();
        Publish(mosq, "tolvane/group/fleet/relay/1/set", payload);
        if (!WaitFor(inbox, [&](Inbox &in) { return count(in, payload, sent) >= instances; })) {
            std::fprintf(stderr, "round %d: only %ld of %d instances followed\n", round,
                         long(count(inbox, payload, sent)), instances);
            return 1;
        }
        Clock::time_point latest = sent;
        for (const auto &entry : inbox.last)
            latest = std::max(latest, entry.second.second);
        all.push_back(Ms(latest - sent));
        std::this_thread::sleep_for(std::chrono::milliseconds(200 + round % 7 * 13)); // off the refresh beat
    }
    char label[64];
    std::snprintf(label, sizeof label, "group command -> all %d states", instances);
    Summary(label, all);
    return 0;
}

int Burst(int port, const std::string &node, int commands)
{
    Inbox inbox;
    const std::string prefix = "tolvane/" + node;
    const std::string stateTopic = prefix + "/relay/1/state";
    mosquitto *mosq = FollowState(port, &inbox, stateTopic);
    if (!mosq)
        return 1;
    // Ends on OFF, so that the last command's own state shows when the burst is done.
    const char *last = commands % 2 == 0 ? "OFF" : "ON";
    const auto start = Clock::now();
    Clock::time_point lastSent;
    for (int i = 0; i < commands; ++i) {
        if (!Publish(mosq, prefix + "/relay/1/set", i % 2 == 0 ? "ON" : "OFF")) {
            std::fprintf(stderr, "command %d was not sent\n", i);
            return 1;
        }
        lastSent = Clock::now();
    }
    // Done when every command's state has come, or none has come for 3 s.
    std::unique_lock<std::mutex> guard(inbox.lock);
    std::size_t seen = 0;
    while (inbox.arrivals.size() > seen || inbox.changed.wait_for(guard, std::chrono::seconds(3)) == std::cv_status::no_timeout) {
        seen = inbox.arrivals.size();
        if (inbox.last[stateTopic].first == last && std::count_if(inbox.arrivals.begin(), inbox.arrivals.end(),
                                                                  [&](auto t) { return t > start; }) >= commands)
            break;
    }
    if (inbox.last[stateTopic].first != last) {
        std::fprintf(stderr, "the burst's last state never came\n");
        return 1;
    }
    Clock::time_point previous = start, finished = start;
    double longest = 0;
    std::size_t states = 0;
    for (const Clock::time_point arrival : inbox.arrivals) {
        if (arrival < start)
            continue;
        longest = std::max(longest, Ms(arrival - previous));
        previous = finished = arrival;
        ++states;
    }
    std::printf("burst of %d commands: sent in %.1f ms, %zu states, longest wait for a state %.2f ms, "
                "last state %.1f ms after the last command\n",
                commands, Ms(lastSent - start), states, longest, Ms(finished - lastSent));
    return 0;
}

} // namespace

int main(int argc, char *argv[])
{
    if (SaidNoFiguresUnderEmulator(argv[0]))
        return 0;
    const std::string mode = argc > 1 ? argv[1] : "";
    if (mode == "latency" && argc >= 5)
        return Latency(std::atoi(argv[2]), argv[3], argv[4], argc > 5 ? std::atoi(argv[5]) : 1000);
    if (mode == "fleet" && argc >= 4)
        return Fleet(std::atoi(argv[2]), std::atoi(argv[3]), argc > 4 ? std::atoi(argv[4]) : 100);
    if (mode == "burst" && argc >= 4)
        return Burst(std::atoi(argv[2]), argv[3], argc > 4 ? std::atoi(argv[4]) : 5000);
    std::fprintf(stderr,
                 "usage: %s latency PORT NODE STATEFILE [COMMANDS] | fleet PORT INSTANCES [ROUNDS] | "
                 "burst PORT NODE [COMMANDS]\n",
                 argv[0]);
    return 2;
}
