#include "FrameShrinker.h"

#include <algorithm>

#if defined(__SSE2__)
#include <emmintrin.h>
#include <tmmintrin.h>
#include <xmmintrin.h>
#endif

extern "C" {
#include <libswscale/swscale.h>
}

namespace av {

namespace {

// The scaler of frames the boxes do not take to the destination's size: averages over
// each destination pixel's area, so a picture shrunk to a third keeps its detail without the
// shimmer of a point or two-tap sample.
constexpr int kScaleFlags = SWS_AREA;

// Above this height a frame without colour information is taken as HD (BT.709), at or below it
// as SD (BT.601): the same choice SDL makes for its YUV textures.
constexpr int kSdMaxHeight = 576;

// Largest whole factor of one box step: a block of up to 4 × 4 sums to at most 16 × 255, which
// the 16-bit arithmetic of boxShrinkPlane divides exactly.
constexpr int kMaxBoxFactor = 4;

bool isPlanar420(int format) {
    return format == AV_PIX_FMT_YUV420P || format == AV_PIX_FMT_YUVJ420P;
}

// Full-range input: the range the frame says, or the JPEG layouts.
bool fullRange(const AVFrame* frame) {
    if (frame->color_range == AVCOL_RANGE_JPEG) return true;
    switch (frame->format) {
    case AV_PIX_FMT_YUVJ420P:
    case AV_PIX_FMT_YUVJ422P:
    case AV_PIX_FMT_YUVJ444P:
    case AV_PIX_FMT_YUVJ440P:
        return true;
    default:
        return false;
    }
}

int chromaSize(int size) {
    return (size + 1) / 2;
}

// The whole factors (each 2 to kMaxBoxFactor, largest first) whose product takes `from` to `to`;
// false when the ratio is not whole or has a prime factor above 3.
bool boxFactors(int from, int to, std::vector<int>* factors) {
    factors->clear();
    if (to <= 0 || from % to != 0) return false;
    int ratio = from / to;
    for (int k = kMaxBoxFactor; k >= 2 && ratio > 1;) {
        if (ratio % k == 0) {
            factors->push_back(k);
            ratio /= k;
        } else {
            --k;
        }
    }
    return ratio == 1;
}

// Column sums of the KY rows `rows`, for columns [0, count); the rows `next` (when not null)
// are fetched meanwhile.
template <int KY>
void sumRows(const uint8_t* const* rows, const uint8_t* const* next, int count, uint16_t* sums) {
    int x = 0;
#if defined(__SSE2__)
    const __m128i zero = _mm_setzero_si128();
    for (; x + 64 <= count; x += 64) {
        // The frame was written by another core, long enough ago to have left the caches: the
        // rows of the next block are fetched while these are summed.
        if (next) {
            for (int j = 0; j < KY; ++j) _mm_prefetch(reinterpret_cast<const char*>(next[j] + x), _MM_HINT_T0);
        }
#pragma GCC unroll 4
        for (int part = 0; part < 64; part += 16) {
            __m128i low = zero;
            __m128i high = zero;
#pragma GCC unroll 4
            for (int j = 0; j < KY; ++j) {
                const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(rows[j] + x + part));
                low = _mm_add_epi16(low, _mm_unpacklo_epi8(v, zero));
                high = _mm_add_epi16(high, _mm_unpackhi_epi8(v, zero));
            }
            _mm_storeu_si128(reinterpret_cast<__m128i*>(sums + x + part), low);
            _mm_storeu_si128(reinterpret_cast<__m128i*>(sums + x + part + 8), high);
        }
    }
#else
    (void)next;
#endif
    for (; x < count; ++x) {
        int sum = 0;
        for (int j = 0; j < KY; ++j) sum += rows[j][x];
        sums[x] = static_cast<uint16_t>(sum);
    }
}

void sumRows(const uint8_t* const* rows, int ky, const uint8_t* const* next, int count, uint16_t* sums) {
    switch (ky) {
    case 1: return sumRows<1>(rows, next, count, sums);
    case 2: return sumRows<2>(rows, next, count, sums);
    case 3: return sumRows<3>(rows, next, count, sums);
    default: return sumRows<4>(rows, next, count, sums);
    }
}

// Rounded means of blocks: (sum + n / 2) / n as a multiplication by ceil(65536 / n), exact for
// every sum of n samples when 2 ≤ n ≤ 16.
struct BlockMean {
    explicit BlockMean(int n) : half(n / 2), reciprocal((65536 + n - 1) / n) {}
    uint8_t operator()(int sum) const { return static_cast<uint8_t>(((sum + half) * reciprocal) >> 16); }
    int half;
    int reciprocal;
};

#if defined(__SSE2__)
__m128i meanOf(__m128i sums, const BlockMean& mean) {
    const __m128i rounded = _mm_add_epi16(sums, _mm_set1_epi16(static_cast<int16_t>(mean.half)));
    return _mm_mulhi_epu16(rounded, _mm_set1_epi16(static_cast<int16_t>(mean.reciprocal)));
}

void store8(uint8_t* out, __m128i means) {
    _mm_storel_epi64(reinterpret_cast<__m128i*>(out), _mm_packus_epi16(means, means));
}

// Sums of adjacent pairs of 16 sums (each at most 4080: no 16-bit overflow).
__m128i pairSums(const uint16_t* sums) {
    const __m128i ones = _mm_set1_epi16(1);
    const __m128i a = _mm_madd_epi16(_mm_loadu_si128(reinterpret_cast<const __m128i*>(sums)), ones);
    const __m128i b = _mm_madd_epi16(_mm_loadu_si128(reinterpret_cast<const __m128i*>(sums + 8)), ones);
    return _mm_packs_epi32(a, b);
}

// Three-column blocks gather every third sum: a byte shuffle, which SSE2 lacks.
__attribute__((target("ssse3"))) int meanTriples(const uint16_t* sums, const BlockMean& mean, int count,
                                                 uint8_t* out) {
    // For 24 sums in three registers, the masks move each sum to the lane of its block.
    alignas(16) static const uint8_t kMasks[9][16] = {
        {0, 1, 6, 7, 12, 13, 128, 128, 128, 128, 128, 128, 128, 128, 128, 128},
        {2, 3, 8, 9, 14, 15, 128, 128, 128, 128, 128, 128, 128, 128, 128, 128},
        {4, 5, 10, 11, 128, 128, 128, 128, 128, 128, 128, 128, 128, 128, 128, 128},
        {128, 128, 128, 128, 0, 1, 2, 3, 8, 9, 14, 15, 128, 128, 128, 128},
        {128, 128, 128, 128, 128, 128, 4, 5, 10, 11, 128, 128, 128, 128, 128, 128},
        {128, 128, 128, 128, 128, 128, 6, 7, 12, 13, 128, 128, 128, 128, 128, 128},
        {128, 128, 128, 128, 128, 128, 128, 128, 128, 128, 0, 1, 4, 5, 10, 11},
        {128, 128, 128, 128, 128, 128, 128, 128, 128, 128, 2, 3, 6, 7, 12, 13},
        {128, 128, 128, 128, 128, 128, 128, 128, 128, 128, 128, 128, 8, 9, 14, 15},
    };
    const __m128i m0 = _mm_load_si128(reinterpret_cast<const __m128i*>(kMasks[0]));
    const __m128i m1 = _mm_load_si128(reinterpret_cast<const __m128i*>(kMasks[1]));
    const __m128i m2 = _mm_load_si128(reinterpret_cast<const __m128i*>(kMasks[2]));
    const __m128i m3 = _mm_load_si128(reinterpret_cast<const __m128i*>(kMasks[3]));
    const __m128i m4 = _mm_load_si128(reinterpret_cast<const __m128i*>(kMasks[4]));
    const __m128i m5 = _mm_load_si128(reinterpret_cast<const __m128i*>(kMasks[5]));
    const __m128i m6 = _mm_load_si128(reinterpret_cast<const __m128i*>(kMasks[6]));
    const __m128i m7 = _mm_load_si128(reinterpret_cast<const __m128i*>(kMasks[7]));
    const __m128i m8 = _mm_load_si128(reinterpret_cast<const __m128i*>(kMasks[8]));
    int i = 0;
    for (; i + 8 <= count; i += 8) {
        const __m128i* in = reinterpret_cast<const __m128i*>(sums + 3 * i);
        const __m128i a = _mm_loadu_si128(in);
        const __m128i b = _mm_loadu_si128(in + 1);
        const __m128i c = _mm_loadu_si128(in + 2);
        const __m128i fromA = _mm_add_epi16(_mm_add_epi16(_mm_shuffle_epi8(a, m0), _mm_shuffle_epi8(a, m1)),
                                            _mm_shuffle_epi8(a, m2));
        const __m128i fromB = _mm_add_epi16(_mm_add_epi16(_mm_shuffle_epi8(b, m3), _mm_shuffle_epi8(b, m4)),
                                            _mm_shuffle_epi8(b, m5));
        const __m128i fromC = _mm_add_epi16(_mm_add_epi16(_mm_shuffle_epi8(c, m6), _mm_shuffle_epi8(c, m7)),
                                            _mm_shuffle_epi8(c, m8));
        store8(out + i, meanOf(_mm_add_epi16(_mm_add_epi16(fromA, fromB), fromC), mean));
    }
    return i;
}

bool hasSsse3() {
    static const bool has = __builtin_cpu_supports("ssse3");
    return has;
}
#endif

// Means of the blocks of kx sums at sums[kx · i], for i in [0, count), written to out.
void meanColumns(const uint16_t* sums, int kx, const BlockMean& mean, int count, uint8_t* out) {
    int i = 0;
#if defined(__SSE2__)
    switch (kx) {
    case 1:
        for (; i + 8 <= count; i += 8) {
            store8(out + i, meanOf(_mm_loadu_si128(reinterpret_cast<const __m128i*>(sums + i)), mean));
        }
        break;
    case 2:
        for (; i + 8 <= count; i += 8) store8(out + i, meanOf(pairSums(sums + 2 * i), mean));
        break;
    case 3:
        if (hasSsse3()) i = meanTriples(sums, mean, count, out);
        break;
    case 4:
        for (; i + 8 <= count; i += 8) {
            const __m128i ones = _mm_set1_epi16(1);
            const __m128i a = _mm_madd_epi16(pairSums(sums + 4 * i), ones);
            const __m128i b = _mm_madd_epi16(pairSums(sums + 4 * i + 16), ones);
            store8(out + i, meanOf(_mm_packs_epi32(a, b), mean));
        }
        break;
    default:
        break;
    }
#endif
    for (; i < count; ++i) {
        int sum = 0;
        for (int k = 0; k < kx; ++k) sum += sums[kx * i + k];
        out[i] = mean(sum);
    }
}

}  // namespace

void boxShrinkPlane(const uint8_t* src, int srcStride, int srcW, int srcH, int kx, int ky, uint8_t* dst,
                    int dstStride, int dstW, int dstH) {
    const BlockMean mean(kx * ky);
    const int span = dstW * kx;             // columns the blocks cover
    const int cols = std::min(span, srcW);  // of those, inside the plane
    std::vector<uint16_t> sums(static_cast<size_t>(span), 0);
    const uint8_t* rows[kMaxBoxFactor];
    const uint8_t* next[kMaxBoxFactor];
    for (int y = 0; y < dstH; ++y) {
        for (int j = 0; j < ky; ++j) {
            rows[j] = src + static_cast<ptrdiff_t>(std::min(y * ky + j, srcH - 1)) * srcStride;
            next[j] = src + static_cast<ptrdiff_t>(std::min((y + 1) * ky + j, srcH - 1)) * srcStride;
        }
        sumRows(rows, ky, y + 1 < dstH ? next : nullptr, cols, sums.data());
        for (int x = cols; x < span; ++x) sums[x] = sums[cols - 1];
        meanColumns(sums.data(), kx, mean, dstW, dst + static_cast<ptrdiff_t>(y) * dstStride);
    }
}

bool ensurePicture(ffmpeg::AVFramePtr& frame, int w, int h, AVPixelFormat format) {
    if (frame && frame->width == w && frame->height == h && frame->format == format) return true;
    frame.reset(av_frame_alloc());
    if (!frame) return false;
    frame->format = format;
    frame->width = w;
    frame->height = h;
    if (av_frame_get_buffer(frame.get(), 0) < 0) {
        frame.reset();
        return false;
    }
    return true;
}

const AVFrame* FrameShrinker::boxShrink(const AVFrame* frame, int w, int h) {
    // Boxes only where they end exactly at the destination's size: after a box, a remaining
    // step of swscale costs as much as swscale alone, and averages less faithfully.
    std::vector<int> columns, rows;
    if (!isPlanar420(frame->format) || !boxFactors(frame->width, w, &columns) ||
        !boxFactors(frame->height, h, &rows)) {
        boxes_.clear();
        return frame;
    }
    const size_t steps = std::max(columns.size(), rows.size());
    boxes_.resize(steps);  // a larger window needs fewer: the rest is freed
    const AVFrame* picture = frame;
    for (size_t i = 0; i < steps; ++i) {
        const int kx = i < columns.size() ? columns[i] : 1;
        const int ky = i < rows.size() ? rows[i] : 1;
        ffmpeg::AVFramePtr& box = boxes_[i];
        const int bw = picture->width / kx;
        const int bh = picture->height / ky;
        if (!ensurePicture(box, bw, bh, AV_PIX_FMT_YUV420P)) return nullptr;
        boxShrinkPlane(picture->data[0], picture->linesize[0], picture->width, picture->height, kx, ky,
                       box->data[0], box->linesize[0], bw, bh);
        for (int plane = 1; plane < 3; ++plane) {
            boxShrinkPlane(picture->data[plane], picture->linesize[plane], chromaSize(picture->width),
                           chromaSize(picture->height), kx, ky, box->data[plane], box->linesize[plane],
                           chromaSize(bw), chromaSize(bh));
        }
        picture = box.get();
    }
    return picture;
}

bool FrameShrinker::prepare(const Key& key, bool scale) {
    if (key == key_ && toRgb_) return true;
    key_ = Key();
    scaler_.reset();
    toRgb_.reset();
    const int* coefficients = sws_getCoefficients(key.colorspace);
    if (scale) {
        scaler_.reset(sws_getContext(key.srcW, key.srcH, static_cast<AVPixelFormat>(key.srcFormat), key.dstW,
                                     key.dstH, AV_PIX_FMT_YUV420P, kScaleFlags, nullptr, nullptr, nullptr));
        if (!scaler_ || !ensurePicture(scaled_, key.dstW, key.dstH, AV_PIX_FMT_YUV420P)) return false;
        // The shrunk picture keeps the frame's range; the conversion reads it with the matrix.
        sws_setColorspaceDetails(scaler_.get(), coefficients, key.range, coefficients, key.range, 0, 1 << 16,
                                 1 << 16);
    } else {
        scaled_.reset();
    }
    toRgb_.reset(sws_getContext(key.dstW, key.dstH, AV_PIX_FMT_YUV420P, key.dstW, key.dstH,
                                static_cast<AVPixelFormat>(key.rgbFormat), SWS_POINT, nullptr, nullptr, nullptr));
    if (!toRgb_) return false;
    sws_setColorspaceDetails(toRgb_.get(), coefficients, key.range, coefficients, 1, 0, 1 << 16, 1 << 16);
    key_ = key;
    return true;
}

bool FrameShrinker::shrink(const AVFrame* frame, int w, int h, AVPixelFormat rgbFormat, uint8_t* pixels,
                           int pitch) {
    if (w <= 0 || h <= 0 || w > frame->width || h > frame->height) return false;
    const AVFrame* picture = boxShrink(frame, w, h);
    if (!picture) return false;
    // Boxes that ended exactly at the destination's size need no scaler.
    const bool scale = !(picture->width == w && picture->height == h && isPlanar420(picture->format));

    Key key;
    key.srcW = picture->width;
    key.srcH = picture->height;
    key.srcFormat = picture->format;
    key.colorspace = frame->colorspace != AVCOL_SPC_UNSPECIFIED
                         ? frame->colorspace
                         : (frame->height > kSdMaxHeight ? SWS_CS_ITU709 : SWS_CS_ITU601);
    key.range = fullRange(frame) ? 1 : 0;
    key.dstW = w;
    key.dstH = h;
    key.rgbFormat = rgbFormat;
    if (!prepare(key, scale)) return false;

    if (scale) {
        sws_scale(scaler_.get(), picture->data, picture->linesize, 0, picture->height, scaled_->data,
                  scaled_->linesize);
        picture = scaled_.get();
    }
    uint8_t* planes[4] = {pixels, nullptr, nullptr, nullptr};
    const int strides[4] = {pitch, 0, 0, 0};
    sws_scale(toRgb_.get(), picture->data, picture->linesize, 0, h, planes, strides);
    return true;
}

void FrameShrinker::reset() {
    boxes_.clear();
    scaler_.reset();
    toRgb_.reset();
    scaled_.reset();
    key_ = Key();
}

}  // namespace av
