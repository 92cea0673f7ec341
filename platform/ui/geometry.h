// Points, sizes and rectangles of the view model, in points, y growing
// downwards (a frame's origin is its top-left corner in its superview).
#pragma once

#include <cmath>

namespace platform::ui {

struct Point {
    double x = 0;
    double y = 0;
    friend bool operator==(const Point &, const Point &) = default;
};

struct Size {
    double width = 0;
    double height = 0;
    friend bool operator==(const Size &, const Size &) = default;
};

struct Rect {
    Point origin;
    Size size;

    Rect() = default;
    Rect(double x, double y, double width, double height)
        : origin{x, y}, size{width, height} {}
    Rect(Point o, Size s) : origin(o), size(s) {}

    double x() const { return origin.x; }
    double y() const { return origin.y; }
    double width() const { return size.width; }
    double height() const { return size.height; }
    double minX() const { return origin.x; }
    double maxX() const { return origin.x + size.width; }
    double minY() const { return origin.y; }
    double maxY() const { return origin.y + size.height; }
    double midY() const { return origin.y + size.height / 2; }

    friend bool operator==(const Rect &, const Rect &) = default;
};

// Whether two rectangles differ by more than `tolerance` in any of x, y,
// width and height.
inline bool differsBy(const Rect &a, const Rect &b, double tolerance) {
    return std::fabs(a.x() - b.x()) > tolerance || std::fabs(a.y() - b.y()) > tolerance ||
           std::fabs(a.width() - b.width()) > tolerance ||
           std::fabs(a.height() - b.height()) > tolerance;
}

}  // namespace platform::ui
