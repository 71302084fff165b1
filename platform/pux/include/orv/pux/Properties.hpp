#pragma once
#include <map>
#include <string>

namespace orv {
namespace pux {

using Properties = std::map<std::string, std::string>;

}  // namespace pux
}  // namespace orv
