#pragma once

// The vectorised loops behind FftPlan and RealFftPlan, one set per instruction
// set; the plans pick a set once (FftKernels::forLevel) and call through it.
// Data is split complex: real parts in one array, imaginary parts in another,
// so a vector register holds W real or W imaginary parts and a complex product
// needs no shuffles.

enum class FftSimd {
    Scalar, // plain C++, any processor
    Sse2, // 4 lanes, every x86-64 processor
    Avx2 // 8 lanes with fused multiply-add, chosen at run time where present
};

// One pass of the Stockham transform: it splits every sub-transform of length
// radix * count into radix interleaved ones of length count, writing to the
// other buffer. stride is the number of sub-transforms at this depth.
struct FftStage
{
    int radix = 4; // 4, or 2 for the last pass of an odd power of two
    int count = 0; // twiddles per kind: length / radix
    int stride = 1;
    // w^p, w^2p, w^3p (w = e^(-2πi/length), p < count) as six arrays of count
    // floats: w1 re, w1 im, w2 re, w2 im, w3 re, w3 im. Null when every twiddle is 1.
    const float* twiddles = nullptr;
};

struct FftKernels
{
    FftSimd level;
    int lanes;
    // Complex DFT of m points (a power of two): in holds m interleaved (re, im)
    // pairs, the result goes to outRe/outIm; tmpRe/tmpIm (m floats each) is the
    // second buffer of the ping-pong. in may not overlap any of the four.
    void (*transform)(const FftStage* stages, int stageCount, int m, const float* in, float* outRe, float* outIm,
                      float* tmpRe, float* tmpIm);
    // Turns the transform Z of the m complex points z_j = x_2j + i·x_2j+1 (in
    // re/im[0 .. m-1]) into the spectrum X_0 .. X_m of the 2m real samples x, in
    // place (re/im hold m + 1 floats). postRe/postIm[k] = -i·e^(-2πi·k/2m)/2 for k ≤ m/2.
    void (*realPost)(float* re, float* im, int m, const float* postRe, const float* postIm);
    // out[k] = factor·sqrt(re[k]² + im[k]²) / divisor, rounded in that order.
    void (*magnitudes)(const float* re, const float* im, int count, float factor, float divisor, float* out);
    // x[k] = float(double(x[k])·factor): a gain applied in double precision.
    void (*scale)(float* x, int count, double factor);
    // out[k] = float(double(in[k] - offset)·factor), the difference rounded to
    // float first: an offset removed and a gain applied in one pass.
    void (*offsetScale)(const float* in, int count, float offset, double factor, float* out);
    // The same with a weight per value between the two:
    // out[k] = float(double(float(double(in[k] - offset)·weights[k]))·factor).
    void (*offsetWeighScale)(const float* in, const double* weights, int count, float offset, double factor,
                             float* out);

    // The set for a level, or nullptr when this build or this processor lacks it.
    static const FftKernels* forLevel(FftSimd level);
    // The widest level this processor runs.
    static FftSimd best();
};

// Defined by the kernel translation units; nullptr where not built.
const FftKernels* fftScalarKernels();
const FftKernels* fftSse2Kernels();
const FftKernels* fftAvx2Kernels();
