// Publish, then poll into a handler, driven from C++ on the middleware alone: the baseline
// for the same pipeline through the Python module. Prints nanoseconds per sample.
#include <chrono>
#include <cstdio>
#include <cstdlib>

#include "dovra/traits.hpp"
#include "dovra/types.hpp"
#include "orv/pux/ZebFactory.hpp"

int main(int argc, char** argv) {
    const long samples = argc > 1 ? std::atol(argv[1]) : 200000;
    const long batch = 50;  // within the default history of 64
    using T = dovra::MotorPositionTopic;
    orv::pux::ZebFactory factory;
    network::uri uri("loop://bench/native");
    orv::pux::ps::qos::QoSList qos;
    auto subscriber = std::shared_ptr<orv::pux::ps::Subscriber<T>>(factory.getSubscriber<T>(uri, qos, {}));
    auto publisher = factory.getPublisher<T>(uri, qos, {});
    orv::pux::ps::DataEventFilter<T> filter;
    long count = 0;
    auto subscription = subscriber->subscribe(
        filter, [&](orv::pux::ps::Subscriber<T>&, const orv::pux::ps::DataEvent<T>&) { ++count; });
    auto sample = publisher->createDataEntity();
    sample->setName("m");
    const std::chrono::milliseconds timeout(1000);
    auto start = std::chrono::steady_clock::now();
    for (long i = 0; i < samples; i += batch) {
        for (long j = 0; j < batch; ++j) publisher->publish(*sample, timeout);
        subscriber->poll(0, std::chrono::milliseconds(0));
    }
    auto ns = std::chrono::duration<double, std::nano>(std::chrono::steady_clock::now() - start).count();
    std::printf("%.1f\n", ns / samples);
    return count == samples ? 0 : 1;
}
