// Diamond-square midpoint displacement with a small portable generator, so the
// same seed gives the same terrain on every machine and compiler.
#include "fractal_terrain.h"

#include <algorithm>

namespace lookout {
namespace {

// splitmix64: tiny, fast and fully specified (std::normal_distribution is not
// the same across standard libraries).
class Random {
public:
    explicit Random(uint64_t seed) : state_(seed) {}
    // Uniform in [-1, 1).
    double next() {
        uint64_t z = (state_ += 0x9E3779B97F4A7C15ull);
        z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ull;
        z = (z ^ (z >> 27)) * 0x94D049BB133111EBull;
        z ^= z >> 31;
        return static_cast<double>(z >> 11) * (2.0 / 9007199254740992.0) - 1.0;
    }

private:
    uint64_t state_;
};

}  // namespace

std::vector<float> fractal_terrain(int rows, int cols, uint64_t seed, double roughness,
                                   double relief) {
    int side = 1;
    while (side + 1 < std::max(rows, cols)) side *= 2;
    const int n = side + 1;
    std::vector<double> z(static_cast<size_t>(n) * n, 0.0);
    auto at = [&](int r, int c) -> double & { return z[static_cast<size_t>(r) * n + c]; };
    Random rnd(seed);
    for (int r : {0, side})
        for (int c : {0, side}) at(r, c) = rnd.next() * relief;

    double scale = relief;
    for (int step = side; step > 1; step /= 2, scale *= roughness) {
        const int half = step / 2;
        // Diamond step: centre of each square from its four corners.
        for (int r = half; r < n; r += step)
            for (int c = half; c < n; c += step)
                at(r, c) = (at(r - half, c - half) + at(r - half, c + half) +
                            at(r + half, c - half) + at(r + half, c + half)) /
                               4.0 +
                           rnd.next() * scale;
        // Square step: edge midpoints from the neighbours that exist.
        for (int r = 0; r < n; r += half)
            for (int c = (r / half % 2 == 0) ? half : 0; c < n; c += step) {
                double sum = 0.0;
                int count = 0;
                if (r >= half) sum += at(r - half, c), ++count;
                if (r + half < n) sum += at(r + half, c), ++count;
                if (c >= half) sum += at(r, c - half), ++count;
                if (c + half < n) sum += at(r, c + half), ++count;
                at(r, c) = sum / count + rnd.next() * scale;
            }
    }

    std::vector<float> out(static_cast<size_t>(rows) * cols);
    for (int r = 0; r < rows; ++r)
        for (int c = 0; c < cols; ++c)
            out[static_cast<size_t>(r) * cols + c] = static_cast<float>(at(r, c));
    return out;
}

}  // namespace lookout
