/*
 * Implements the numeric helpers, with most overloads routed through templates in the anonymous
 * namespace so that the QList and std::vector forms share one algorithm. Each function works on
 * its arguments alone and checks for empty input before reading any element.
 */
#include "numericutils.h"

#include <algorithm>
#include <cmath>
#include <limits>

namespace {

template <typename C, typename T>
void minmaxImpl(const C& list, T& min, T& max)
{
    // Empty input returns before writing, so min and max keep whatever the caller put in them.
    if (list.empty())
        return;
    min = max = list.front();
    for (const T& v : list) {
        if (v < min)
            min = v;
        if (v > max)
            max = v;
    }
}

template <typename C>
auto medianImpl(C list) -> typename C::value_type
{
    using T = typename C::value_type;
    // The list arrives by value, so sorting it leaves the caller's data in its order. Example: {3,
    // 1, 2, 4} sorts to {1, 2, 3, 4} and gives (2 + 3) * 0.5 = 2.5.
    const auto n = list.size();
    if (n == 0)
        return T(0);
    std::sort(list.begin(), list.end());
    if (n % 2 == 1)
        return list[n / 2];
    return (list[n / 2 - 1] + list[n / 2]) * T(0.5);
}

template <typename T>
void mdckoImpl(const QList<T>& list, T* mean, T* variance, T* deviation)
{
    const qsizetype n = list.size();
    T m = 0, var = 0, dev = 0;
    if (n > 0) {
        T total = 0;
        for (const T v : list)
            total += v;
        m = total / T(n);
        // A single value would make the n - 1 divisor zero, so variance and deviation become NaN
        // while the mean is still set.
        if (n == 1) {
            var = dev = std::numeric_limits<T>::quiet_NaN();
        } else {
            T sq = 0;
            for (const T v : list)
                sq += (v - m) * (v - m);
            var = sq / T(n - 1);
            dev = std::sqrt(var);
        }
    }
    // Any output pointer may be null to skip that result.
    if (mean)
        *mean = m;
    if (variance)
        *variance = var;
    if (deviation)
        *deviation = dev;
}

template <typename T, typename Acc>
QList<T> smoothenImpl(const QList<T>& list, int window)
{
    const qsizetype n = list.size();
    // A window below 2, or one at least as long as the list, returns the list unchanged. Example
    // for window 3 over 5 values: starts 0, 1 and 2 give the averages of values 0-2, 1-3 and 2-4,
    // then the last average is appended twice, so the output again has 5 elements.
    if (window < 2 || n <= window)
        return list;
    QList<T> out;
    out.reserve(n);
    for (qsizetype i = 0; i + window <= n; ++i) {
        Acc s = 0;
        for (qsizetype k = i; k < i + window; ++k)
            s += list.at(k);
        // For int the quotient truncates toward zero, so a window of 2 summing to 7 gives 3.
        out.append(T(s / Acc(window)));
    }
    const T last = out.last();
    for (int k = 1; k < window; ++k)
        out.append(last);
    return out;
}

template <typename T>
T limitImpl(T value, T min, T max)
{
    if (value < min)
        return min;
    if (value > max)
        return max;
    return value;
}

} // namespace

int average(const QList<int>& list)
{
    if (list.isEmpty())
        return 0;
    // The sum runs in 64 bits. The division truncates toward zero, so {1, 2} gives 1.
    qint64 s = 0;
    for (const int v : list)
        s += v;
    return int(s / list.size());
}

float average(const QList<float>& list)
{
    if (list.isEmpty())
        return 0.0f;
    const float n = float(list.size());
    float s = 0.0f;
    // Dividing each element by n before adding keeps the running float sum on the scale of the
    // mean rather than of the total.
    for (const float v : list)
        s += v / n;
    return s;
}

float average(const std::vector<float>& list)
{
    if (list.empty())
        return 0.0f;
    const float n = float(list.size());
    float s = 0.0f;
    for (const float v : list)
        s += v / n;
    return s;
}

double average(const QList<double>& list)
{
    return list.isEmpty() ? 0.0 : sum(list) / double(list.size());
}

double average(const std::vector<double>& list)
{
    if (list.empty())
        return 0.0;
    double s = 0.0;
    for (const double v : list)
        s += v;
    return s / double(list.size());
}

void minmax(const QList<int>& list, int& min, int& max) { minmaxImpl(list, min, max); }
void minmax(const QList<float>& list, float& min, float& max) { minmaxImpl(list, min, max); }
void minmax(const QList<double>& list, double& min, double& max) { minmaxImpl(list, min, max); }
void minmax(const std::vector<int>& list, int& min, int& max) { minmaxImpl(list, min, max); }
void minmax(const std::vector<float>& list, float& min, float& max) { minmaxImpl(list, min, max); }
void minmax(const std::vector<double>& list, double& min, double& max) { minmaxImpl(list, min, max); }

double sum(const QList<double>& list)
{
    double s = 0.0;
    for (const double v : list)
        s += v;
    return s;
}

float median(QList<float> list) { return medianImpl(std::move(list)); }
float median(std::vector<float> list) { return medianImpl(std::move(list)); }
double median(QList<double> list) { return medianImpl(std::move(list)); }
double median(std::vector<double> list) { return medianImpl(std::move(list)); }

double medianParams(const QList<double>& list, unsigned index, unsigned halfWidth)
{
    // Widening to qint64 keeps i + h from wrapping as unsigned arithmetic would. Example: in a
    // list of 5, index 2 with halfWidth 2 passes (2 >= 2, 4 < 5) and uses elements 0 to 4. Index 3
    // would need element 5 and gives 0.
    const qint64 i = index;
    const qint64 h = halfWidth;
    if (i < h || i + h >= qint64(list.size()))
        return 0.0;
    return median(list.mid(i - h, 2 * h + 1));
}

void m_d_cko(const QList<float>& list, float* mean, float* variance, float* deviation)
{
    mdckoImpl(list, mean, variance, deviation);
}

void m_d_cko(const QList<double>& list, double* mean, double* variance, double* deviation)
{
    mdckoImpl(list, mean, variance, deviation);
}

// The integer sum runs in 64 bits so that long windows of large values stay
// defined; the quotient fits in int again.
QList<int> smoothenVector(const QList<int>& list, int window) { return smoothenImpl<int, qint64>(list, window); }
QList<float> smoothenVector(const QList<float>& list, int window) { return smoothenImpl<float, float>(list, window); }
QList<double> smoothenVector(const QList<double>& list, int window) { return smoothenImpl<double, double>(list, window); }

QList<float> multiplyVector(const QList<float>& list, float factor)
{
    QList<float> out = list;
    multiplyVectorInplace(out, factor);
    return out;
}

QList<double> multiplyVector(const QList<double>& list, double factor)
{
    QList<double> out = list;
    multiplyVectorInplace(out, factor);
    return out;
}

void multiplyVectorInplace(QList<float>& list, float factor)
{
    for (float& v : list)
        v *= factor;
}

void multiplyVectorInplace(QList<double>& list, double factor)
{
    for (double& v : list)
        v *= factor;
}

QList<float> convertVectorDoubleToFloat(const QList<double>& list)
{
    QList<float> out;
    out.reserve(list.size());
    for (const double v : list)
        out.append(float(v));
    return out;
}

QList<double> convertVectorFloatToDouble(const QList<float>& list)
{
    QList<double> out;
    out.reserve(list.size());
    for (const float v : list)
        out.append(double(v));
    return out;
}

std::vector<float> stdVectorDoubleToFloat(const std::vector<double>& list)
{
    return std::vector<float>(list.begin(), list.end());
}

int limit(int value, int min, int max) { return limitImpl(value, min, max); }
float limit(float value, float min, float max) { return limitImpl(value, min, max); }
double limit(double value, double min, double max) { return limitImpl(value, min, max); }
int cropToMinMax(int value, int min, int max) { return limitImpl(value, min, max); }
double cropToMinMax(double value, double min, double max) { return limitImpl(value, min, max); }

double limitAngle(double angle, double min, double max)
{
    constexpr double Turn = 360.0;
    // When adding or subtracting 360 leaves the value unchanged, no number of turns could move it,
    // so the value is returned as is.
    if (!std::isfinite(angle) || angle + Turn == angle || angle - Turn == angle)
        return angle;
    // Jump by whole turns at once instead of stepping, then settle the last
    // rounding with at most a few single steps.
    if (angle < min) {
        // Example for [-180, 180]: -540 gets ceil(360 / 360) = 1 turn and becomes -180. For 190,
        // ceil(10 / 360) = 1 turn gives -170.
        angle += std::ceil((min - angle) / Turn) * Turn;
        for (int i = 0; i < 4 && angle < min; ++i)
            angle += Turn;
    }
    if (angle > max) {
        angle -= std::ceil((angle - max) / Turn) * Turn;
        for (int i = 0; i < 4 && angle > max; ++i)
            angle -= Turn;
    }
    return angle;
}

double limitAngle180(double degrees) { return limitAngle(degrees, -180.0, 180.0); }
double limitAngle360(double degrees) { return limitAngle(degrees, 0.0, 360.0); }

double powerInt(double x, unsigned n)
{
    // The loop makes n - 1 multiplications, so n = 3 gives x * x * x.
    if (n == 0)
        return 1.0;
    double r = x;
    for (unsigned i = 1; i < n; ++i)
        r *= x;
    return r;
}

QPoint deltaPoint(const QPoint& a, const QPoint& b)
{
    return QPoint(a.x() - b.x(), a.y() - b.y());
}

QPoint middlePoint(const QPoint& a, const QPoint& b)
{
    // Each sum runs in 64 bits so that two large coordinates cannot overflow before halving. The
    // division truncates toward zero, so x values -3 and 0 give -1.
    return QPoint(int((qint64(a.x()) + b.x()) / 2), int((qint64(a.y()) + b.y()) / 2));
}

QPoint middlePoint(const QList<QPoint>& points)
{
    // The QList is copied into an NList and handed to the overload below.
    return middlePoint(NList<QPoint>(points));
}

QPoint middlePoint(const NList<QPoint>& points)
{
    if (points.isEmpty())
        return QPoint(0, 0);
    double sx = 0.0, sy = 0.0;
    for (const QPoint& p : points) {
        sx += p.x();
        sy += p.y();
    }
    const double n = double(points.size());
    // Example: x values 1 and 2 average 1.5 and give 1, while -1 and -2 average -1.5 and give -1.
    return QPoint(int(std::trunc(sx / n)), int(std::trunc(sy / n)));
}

double distance(const QPoint& a, const QPoint& b)
{
    // The difference is taken in double, so subtracting far-apart int coordinates cannot overflow.
    const double dx = double(a.x()) - double(b.x());
    const double dy = double(a.y()) - double(b.y());
    return std::sqrt(dx * dx + dy * dy);
}

double distanceX(const QPoint& a, const QPoint& b) { return std::abs(double(a.x()) - double(b.x())); }
double distanceY(const QPoint& a, const QPoint& b) { return std::abs(double(a.y()) - double(b.y())); }
