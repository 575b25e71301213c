#include "YuvPicture.h"

#include <cstdlib>

namespace pranel {

bool YuvPicture::valid() const {
    if (width <= 0 || height <= 0 || !y || !u || !v) return false;
    // abs() of INT_MIN is undefined; such a stride is never valid anyway.
    auto wide = [](int stride, int planeWidth) {
        return stride != INT32_MIN && std::abs(stride) >= planeWidth;
    };
    return wide(yStride, width) && wide(uStride, chromaWidth()) && wide(vStride, chromaWidth());
}

}  // namespace pranel
