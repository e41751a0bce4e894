/* The generic clustering algorithm with nearest-neighbour candidates in a binary min-heap,
 * specialised for centroid linkage on squared Euclidean distances. Distances are recomputed
 * from coordinates whenever needed, never stored pairwise. */

#include "FastClusterWrapper.h"

#include <math.h>
#include <stdlib.h>

/* Return codes, numbered as the header lists them. */
enum { statusOk = 0, statusNull = 1, statusTooLarge = 2, statusCapacity = 3, statusMemory = 4, statusNaN = 5 };

/* Ids below n are input rows; id n + j is the cluster made by merge j, whose centroid is row j of
   centroids. sawNaN is set by any NaN distance and is checked after each candidate search. */
typedef struct {
  const double* points; /* n x dim input points, not copied */
  double* centroids;    /* (n - 1) x dim merged centroids */
  uint64_t* members;    /* member count per id, 2n - 1 */
  uint64_t n;
  uint64_t dim;
  int sawNaN;
} CentroidDissimilarity;

static const double* coordinates(const CentroidDissimilarity* d, uint64_t id) {
  /* Example: n = 5, dim = 2, id 6 reads centroids + 2, the cluster made by merge 1. */
  return id < d->n ? d->points + id * d->dim : d->centroids + (id - d->n) * d->dim;
}

/* The distance dominates the kernel's time: on processors with fused multiply-add the clone
 * below computes fma() in one instruction instead of calling the library for each term (the
 * same fused result either way). */
#if defined(__x86_64__) && defined(__GNUC__)
__attribute__((target_clones("fma", "default")))
#endif
static double sqeuclidean_extended(CentroidDissimilarity* d, uint64_t i, uint64_t j) {
  const double* a = coordinates(d, i);
  const double* b = coordinates(d, j);
  double sum = 0.0;
  for (uint64_t k = 0; k < d->dim; ++k) {
    const double difference = a[k] - b[k];
    sum = fma(difference, difference, sum);
  }
  /* NaN makes every < comparison false and would break the heap order, so it is flagged. */
  if (isnan(sum)) d->sawNaN = 1;
  return sum;
}

/* Active ids; a removed id has successor 0. */
typedef struct {
  /* Ids run in increasing order, so an active id's successor is above it and never 0. */
  uint64_t* succ;
  uint64_t* pred;
  uint64_t start;
} doubly_linked_list;

static void list_remove(doubly_linked_list* list, uint64_t id) {
  if (id == list->start) {
    list->start = list->succ[id];
  } else {
    list->succ[list->pred[id]] = list->succ[id];
    list->pred[list->succ[id]] = list->pred[id];
  }
  list->succ[id] = 0;
}

static int list_active(const doubly_linked_list* list, uint64_t id) { return list->succ[id] != 0; }

/* Ids keyed by their candidate distance, with the heap position of every id. */
typedef struct {
  /* key is indexed by id, not by slot: a slot's key is key[ids[slot]]. */
  uint64_t* ids;
  uint64_t* position;
  const double* key;
  uint64_t size;
} binary_min_heap;

static void heap_swap(binary_min_heap* heap, uint64_t i, uint64_t j) {
  const uint64_t a = heap->ids[i];
  heap->ids[i] = heap->ids[j];
  heap->ids[j] = a;
  heap->position[heap->ids[i]] = i;
  heap->position[heap->ids[j]] = j;
}

#define HEAP_KEY(heap, pos) ((heap)->key[(heap)->ids[pos]])

static void heap_sift_down(binary_min_heap* heap, uint64_t i) {
  uint64_t j;
  while ((j = 2 * i + 1) < heap->size) {
    /* If the left child is not smaller, the right one is taken only when strictly smaller than i;
       otherwise the smaller child wins, the left one on ties. */
    if (HEAP_KEY(heap, j) >= HEAP_KEY(heap, i)) {
      ++j;
      if (j >= heap->size || HEAP_KEY(heap, j) >= HEAP_KEY(heap, i)) break;
    } else if (j + 1 < heap->size && HEAP_KEY(heap, j + 1) < HEAP_KEY(heap, j)) {
      ++j;
    }
    heap_swap(heap, i, j);
    i = j;
  }
}

static void heap_sift_up(binary_min_heap* heap, uint64_t i) {
  while (i > 0) {
    const uint64_t parent = (i - 1) / 2;
    if (!(HEAP_KEY(heap, i) < HEAP_KEY(heap, parent))) break;
    heap_swap(heap, i, parent);
    i = parent;
  }
}

static void heap_remove(binary_min_heap* heap, uint64_t id) {
  const uint64_t pos = heap->position[id];
  const double removedKey = heap->key[id];
  --heap->size;
  if (pos == heap->size) return;
  heap->ids[pos] = heap->ids[heap->size];
  heap->position[heap->ids[pos]] = pos;
  /* The last entry fills the freed slot and moves up if its key is no greater than the removed
     one, else down. */
  if (HEAP_KEY(heap, pos) <= removedKey) {
    heap_sift_up(heap, pos);
  } else {
    heap_sift_down(heap, pos);
  }
}

/* k takes a's place with key value (already stored as k's key). */
static void heap_replace(binary_min_heap* heap, uint64_t a, uint64_t k, double oldKey) {
  const uint64_t pos = heap->position[a];
  heap->ids[pos] = k;
  heap->position[k] = pos;
  /* Comparing k's key with a's old key in that slot says which way k must move. */
  if (heap->key[k] <= oldKey) {
    heap_sift_up(heap, pos);
  } else {
    heap_sift_down(heap, pos);
  }
}

/* Four distances from `id` at once, each summed in dimension order: four independent chains
 * keep the multiply-add unit busy where one chain would wait on its own latency. */
#if defined(__x86_64__) && defined(__GNUC__)
__attribute__((target_clones("fma", "default")))
#endif
static void sqeuclidean_four(CentroidDissimilarity* d, uint64_t id, const uint64_t* others, double* out) {
  const double* a = coordinates(d, id);
  const double* b0 = coordinates(d, others[0]);
  const double* b1 = coordinates(d, others[1]);
  const double* b2 = coordinates(d, others[2]);
  const double* b3 = coordinates(d, others[3]);
  double s0 = 0.0, s1 = 0.0, s2 = 0.0, s3 = 0.0;
  for (uint64_t k = 0; k < d->dim; ++k) {
    const double x = a[k];
    const double d0 = x - b0[k], d1 = x - b1[k], d2 = x - b2[k], d3 = x - b3[k];
    s0 = fma(d0, d0, s0);
    s1 = fma(d1, d1, s1);
    s2 = fma(d2, d2, s2);
    s3 = fma(d3, d3, s3);
  }
  out[0] = s0;
  out[1] = s1;
  out[2] = s2;
  out[3] = s3;
  if (isnan(s0) || isnan(s1) || isnan(s2) || isnan(s3)) d->sawNaN = 1;
}

/* The nearest active id below `id` (the first on ties) and its squared distance: active ids are
 * taken in increasing order, four at a time, and only a strictly smaller distance replaces the
 * best. */
static void find_candidate(CentroidDissimilarity* d, const doubly_linked_list* list, uint64_t id, uint64_t* candidate,
                           double* distance) {
  /* The heap holds every active id except list start, so any id searched has start below it. */
  uint64_t i = list->start;
  *candidate = i;
  *distance = sqeuclidean_extended(d, id, i);
  i = list->succ[i];
  uint64_t batch[4];
  double values[4];
  while (i < id) {
    int count = 0;
    while (count < 4 && i < id) {
      batch[count++] = i;
      i = list->succ[i];
    }
    /* A short final batch goes through the one-at-a-time distance. */
    if (count < 4) {
      for (int k = 0; k < count; ++k) values[k] = sqeuclidean_extended(d, id, batch[k]);
    } else {
      sqeuclidean_four(d, id, batch, values);
    }
    for (int k = 0; k < count; ++k) {
      /* Only a strictly smaller distance replaces the best: with best 5 and batch 4, 2, 2, 3 the
         second id wins, not the third. */
      if (values[k] < *distance) {
        *distance = values[k];
        *candidate = batch[k];
      }
    }
  }
}

static void* allocate(uint64_t count, uint64_t size, int* failed) {
  /* After one failure every later call returns NULL untried, so all allocations are checked once;
     an overflowing count x size fails, and a zero count asks for one byte so NULL only means
     failure. */
  if (*failed) return NULL;
  if (count != 0 && size > SIZE_MAX / count) {
    *failed = 1;
    return NULL;
  }
  void* memory = malloc((size_t)(count * size) + (count == 0));
  if (!memory) *failed = 1;
  return memory;
}

uint32_t fastcluster_compute_centroid_linkage(const double* X, uint64_t n, uint64_t dim, double* Z,
                                              uint64_t zCapacity) {
  /* In this order, n = 0 succeeds even with dim = 0, and n = 1 passes the capacity check (4 (n -
     1) = 0). */
  if (!X || !Z) return statusNull;
  if (n == 0) return statusOk;
  if (dim == 0) return statusNull;
  if (n >= ((uint64_t)1 << 31) || dim >= ((uint64_t)1 << 31)) return statusTooLarge;
  if (zCapacity < 4 * (n - 1)) return statusCapacity;
  if (n == 1) return statusOk;

  const uint64_t ids = 2 * n - 1;
  int failed = 0;
  CentroidDissimilarity d = {X, NULL, NULL, n, dim, 0};
  d.centroids = allocate((n - 1) * dim, sizeof(double), &failed);
  d.members = allocate(ids, sizeof(uint64_t), &failed);
  uint64_t* candidate = allocate(ids, sizeof(uint64_t), &failed);
  double* candidateDistance = allocate(ids, sizeof(double), &failed);
  /* One entry past the last id, so succ of the last id can point there and pred there can be
     written. */
  doubly_linked_list list = {allocate(ids + 1, sizeof(uint64_t), &failed), allocate(ids + 1, sizeof(uint64_t), &failed), 0};
  binary_min_heap heap = {allocate(n, sizeof(uint64_t), &failed), allocate(ids, sizeof(uint64_t), &failed),
                          candidateDistance, 0};
  uint64_t* mergeA = allocate(n - 1, sizeof(uint64_t), &failed);
  uint64_t* mergeB = allocate(n - 1, sizeof(uint64_t), &failed);
  double* mergeDistance = allocate(n - 1, sizeof(double), &failed);
  uint32_t status = statusOk;
  if (failed) {
    status = statusMemory;
    goto cleanup;
  }

  /* All ids, clusters not made yet included, are linked at once; a new id is above every other and
     scans stop below the searching id, so uncreated ids are never reached. */
  for (uint64_t i = 0; i < ids; ++i) {
    d.members[i] = 1;
    list.succ[i] = i + 1;
    list.pred[i] = i == 0 ? 0 : i - 1;
  }
  list.start = 0;

  for (uint64_t i = 1; i < n; ++i) {
    find_candidate(&d, &list, i, &candidate[i], &candidateDistance[i]);
    if (d.sawNaN) {
      status = statusNaN;
      goto cleanup;
    }
  }
  heap.size = n - 1;
  for (uint64_t pos = 0; pos < heap.size; ++pos) {
    heap.ids[pos] = pos + 1;
    heap.position[pos + 1] = pos;
  }
  /* Builds the heap bottom-up from slot size/2 - 1 to the root. */
  for (uint64_t pos = heap.size / 2; pos-- > 0;) heap_sift_down(&heap, pos);

  for (uint64_t j = 0; j + 1 < n; ++j) {
    const uint64_t k = n + j;
    uint64_t a = heap.ids[0];
    /* A merged-away candidate leaves a stale key. Ids below a only lose members, since new ids are
       larger, so the new distance is never smaller and sifting down suffices; an active
       candidate's distance is exact, since coordinates never change. */
    while (!list_active(&list, candidate[a])) {
      find_candidate(&d, &list, a, &candidate[a], &candidateDistance[a]);
      if (d.sawNaN) {
        status = statusNaN;
        goto cleanup;
      }
      heap_sift_down(&heap, 0);
      a = heap.ids[0];
    }
    const uint64_t b = candidate[a];
    const double aKey = candidateDistance[a];
    list_remove(&list, a);
    list_remove(&list, b);
    mergeA[j] = a;
    mergeB[j] = b;
    mergeDistance[j] = aKey;
    d.members[k] = d.members[a] + d.members[b];
    /* The last merge leaves one cluster: no centroid or candidate is needed. */
    if (j + 2 == n) break;

    const double* ca = coordinates(&d, a);
    const double* cb = coordinates(&d, b);
    double* ck = d.centroids + j * dim;
    const double sa = (double)d.members[a];
    const double sb = (double)d.members[b];
    /* Size-weighted mean: sizes 1 and 3 at 0 and 4 give (0 x 1 + 4 x 3) / 4 = 3. */
    for (uint64_t c = 0; c < dim; ++c) ck[c] = fma(ca[c], sa, cb[c] * sb) / (sa + sb);
    /* k is above every active id, so it is compared with all of them; j + 2 < n leaves at least
       one. */
    find_candidate(&d, &list, k, &candidate[k], &candidateDistance[k]);
    if (d.sawNaN) {
      status = statusNaN;
      goto cleanup;
    }
    /* If b was list start, it was not in the heap and the new start must leave it; otherwise b
       leaves. Example: merging 3 with start 0 makes 1 the start, and 1 is removed. */
    heap_remove(&heap, b > list.start ? b : list.start);
    /* k takes a's slot; aKey is that slot's old key. */
    heap_replace(&heap, a, k, aKey);
  }

  for (uint64_t j = 0; j + 1 < n; ++j) {
    const uint64_t a = mergeA[j] < mergeB[j] ? mergeA[j] : mergeB[j];
    const uint64_t b = mergeA[j] < mergeB[j] ? mergeB[j] : mergeA[j];
    Z[4 * j] = (double)a;
    Z[4 * j + 1] = (double)b;
    /* Squared distances are used throughout; the root is taken only here. */
    Z[4 * j + 2] = sqrt(mergeDistance[j]);
    Z[4 * j + 3] = (double)d.members[n + j];
  }

/* Also reached on success; free(NULL) does nothing, so arrays that were never allocated pass
   through as NULL. */
cleanup:
  free(d.centroids);
  free(d.members);
  free(candidate);
  free(candidateDistance);
  free(list.succ);
  free(list.pred);
  free(heap.ids);
  free(heap.position);
  free(mergeA);
  free(mergeB);
  free(mergeDistance);
  return status;
}
