/*
 * Stores a route's shape part by part: setPointsCount must size the parts before points or counts
 * can be set, since an index outside them is ignored.
 */
#include "map/sdk/search_results.h"

void DIZRoute::setPointsCount(int n) {
    if (n <= 0) return;
    // Replaces all parts, so points and counts stored earlier are lost.
    parts_.assign(static_cast<std::size_t>(n), Part{});
}

void DIZRoute::setPoints(std::vector<DIZMapPoint> points, int i) {
    if (i < 0 || i >= pointsCount()) return;
    parts_[static_cast<std::size_t>(i)].points = std::move(points);
}

void DIZRoute::setPointsNum(int count, int i) {
    if (count < 0 || i < 0 || i >= pointsCount()) return;
    parts_[static_cast<std::size_t>(i)].count = count;
}

const std::vector<DIZMapPoint>* DIZRoute::getPoints(int i) const {
    if (i < 0 || i >= pointsCount()) return nullptr;
    const auto& part = parts_[static_cast<std::size_t>(i)];
    // An empty list that was set still gives a pointer.
    return part.points ? &*part.points : nullptr;
}

int DIZRoute::getPointsNum(int i) const {
    if (i < 0 || i >= pointsCount()) return 0;
    return parts_[static_cast<std::size_t>(i)].count;
}
