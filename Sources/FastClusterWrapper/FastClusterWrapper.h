#ifndef FASTCLUSTER_WRAPPER_H
#define FASTCLUSTER_WRAPPER_H

/* Centroid-linkage agglomerative clustering of n points of dim doubles (row-major), kept
 * apart as a plain C kernel. Writes the (n - 1) x 4 linkage matrix to Z: the two merged ids
 * (smaller first), the Euclidean distance between their centroids and the size of the new
 * cluster; row j creates id n + j. No distance matrix is kept: memory grows with n x dim.
 *
 * Status: 0 success (also n = 0 or n = 1, nothing written), 1 X or Z null or dim = 0,
 * 2 n or dim at least 2^31, 3 zCapacity below 4 (n - 1), 4 memory not available,
 * 5 a squared distance was NaN. Other failures cannot occur in C; 255 is kept for them. */

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

uint32_t fastcluster_compute_centroid_linkage(const double* X, uint64_t n, uint64_t dim, double* Z,
                                              uint64_t zCapacity);

#ifdef __cplusplus
}
#endif

#endif
