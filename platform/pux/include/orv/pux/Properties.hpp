#pragma once
#include <chrono>
#include <map>
#include <string>

namespace orv {
namespace pux {

using Properties = std::map<std::string, std::string>;

// The property "loop.latency" (milliseconds): how long each operation of an endpoint or client
// made with these properties takes, as over a slow network. Zero when absent.
std::chrono::milliseconds latencyOf(const Properties& properties);
// Waits that long (no wait for zero).
void pause(std::chrono::milliseconds latency);

}  // namespace pux
}  // namespace orv
