// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <qcustomplot.h>

namespace nolvar {

// A coarse copy of one plotted series for views of hours: the lowest and the highest
// point of every bucket of bucketSeconds, in time order. Drawn instead of the full series
// when a pixel spans a bucket or more, it shows the same envelope from a few thousand
// points instead of hundreds of thousands. Keys must come in non-decreasing order; each
// Add is O(1).
class TSeriesOverview
{
public:
    explicit TSeriesOverview(double bucketSeconds);

    void Add(double key, double value);
    void Clear();

    double BucketSeconds() const noexcept { return FBucketSeconds; }
    QSharedPointer<QCPGraphDataContainer> Data() const { return FData; }

private:
    double FBucketSeconds;
    QSharedPointer<QCPGraphDataContainer> FData;
    bool FOpen = false; // a bucket has begun
    double FOrigin = 0.0;
    long long FBucket = 0;
    QCPGraphData FLow;
    QCPGraphData FHigh;
};

} // namespace nolvar
