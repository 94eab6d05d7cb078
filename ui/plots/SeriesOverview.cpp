// SPDX-License-Identifier: GPL-3.0-or-later
#include "plots/SeriesOverview.h"

#include <cmath>

namespace nolvar {

// Thins a series as it arrives: the first point of a bucket is stored twice, and later extremes
// overwrite that pair at the container's tail.
TSeriesOverview::TSeriesOverview(double bucketSeconds)
    : FBucketSeconds(bucketSeconds), FData(QSharedPointer<QCPGraphDataContainer>::create())
{}

void TSeriesOverview::Clear()
{
    FData->clear();
    FOpen = false;
}

void TSeriesOverview::Add(double key, double value)
{
    if (!FOpen) {
        FOrigin = key;
    }
    // With 10-second buckets and a first key of 100, key 109 falls in bucket 0 and key 110 in
    // bucket 1.
    const auto bucket = static_cast<long long>(std::floor((key - FOrigin) / FBucketSeconds));
    const QCPGraphData point(key, value);
    if (!FOpen || bucket != FBucket) {
        // The bucket's two points, the lowest and the highest, start as this one.
        FOpen = true;
        FBucket = bucket;
        FLow = point;
        FHigh = point;
        FData->add(point);
        FData->add(point);
        return;
    }
    if (value < FLow.value) {
        FLow = point;
    } else if (value > FHigh.value) {
        FHigh = point;
    } else {
        return;
    }
    // Writing the pair in key order keeps the container sorted.
    const bool lowFirst = FLow.key <= FHigh.key;
    auto last = FData->end();
    *(last - 2) = lowFirst ? FLow : FHigh;
    *(last - 1) = lowFirst ? FHigh : FLow;
}

} // namespace nolvar
