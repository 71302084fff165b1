// What the Python side's future holders ask of the middleware: the process generation they
// belong to.
#include "orv/pux/bindings/FutureBaseDelegate.hpp"

#include "orv/pux/Runtime.hpp"

namespace orv {
namespace pux {
namespace bindings {

unsigned FutureBaseDelegate::generation() noexcept { return runtime::generation(); }

void FutureBaseDelegate::requireOwn(unsigned madeIn) {
    if (madeIn != runtime::generation()) runtime::detail::throwInherited("the future");
}

}  // namespace bindings
}  // namespace pux
}  // namespace orv
