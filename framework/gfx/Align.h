// Alignment flags, combined with |. Text alignment uses left, center and right.
#pragma once

namespace fw {

struct Align {
    static constexpr int center = 1 << 0;
    static constexpr int top = 1 << 1;
    static constexpr int bottom = 1 << 2;
    static constexpr int left = 1 << 3;
    static constexpr int right = 1 << 4;

    static constexpr bool isLeft(int align) { return (align & left) != 0; }
    static constexpr bool isRight(int align) { return (align & right) != 0; }
    static constexpr bool isCenterHorizontal(int align) {
        return (align & left) == 0 && (align & right) == 0;
    }
};

}  // namespace fw
