// Type identification: a type library specialises PuxTypeTraits<T, true> for each of its
// types with the two texts that name the type to the middleware.
#pragma once

namespace orv {
namespace pux {

template <class T, bool Generated>
struct PuxTypeTraits;

// A specialisation looks like this:
//   template <> struct PuxTypeTraits<lib::Type, true> {
//       static const char* const libraryName;
//       static const char* const name;
//   };

}  // namespace pux
}  // namespace orv
