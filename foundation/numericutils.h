#pragma once

#include "nlist.h"

#include <QList>
#include <QPoint>

#include <vector>

// Stateless numeric helpers over QList and std::vector. Empty input gives 0
// (or leaves outputs untouched, for minmax); nothing reports an error.

int average(const QList<int>& list);
float average(const QList<float>& list);
float average(const std::vector<float>& list);
double average(const QList<double>& list);
double average(const std::vector<double>& list);

void minmax(const QList<int>& list, int& min, int& max);
void minmax(const QList<float>& list, float& min, float& max);
void minmax(const QList<double>& list, double& min, double& max);
void minmax(const std::vector<int>& list, int& min, int& max);
void minmax(const std::vector<float>& list, float& min, float& max);
void minmax(const std::vector<double>& list, double& min, double& max);

double sum(const QList<double>& list);

float median(QList<float> list);
float median(std::vector<float> list);
double median(QList<double> list);
double median(std::vector<double> list);
// Median of the 2 * halfWidth + 1 elements centred on index; 0 when that
// window does not lie wholly inside the list.
double medianParams(const QList<double>& list, unsigned index, unsigned halfWidth);

// Mean, sample variance (n - 1) and standard deviation.
void m_d_cko(const QList<float>& list, float* mean, float* variance, float* deviation);
void m_d_cko(const QList<double>& list, double* mean, double* variance, double* deviation);

// Forward-looking moving average; the tail repeats the last full window.
QList<int> smoothenVector(const QList<int>& list, int window);
QList<float> smoothenVector(const QList<float>& list, int window);
QList<double> smoothenVector(const QList<double>& list, int window);

QList<float> multiplyVector(const QList<float>& list, float factor);
QList<double> multiplyVector(const QList<double>& list, double factor);
void multiplyVectorInplace(QList<float>& list, float factor);
void multiplyVectorInplace(QList<double>& list, double factor);

QList<float> convertVectorDoubleToFloat(const QList<double>& list);
QList<double> convertVectorFloatToDouble(const QList<float>& list);
std::vector<float> stdVectorDoubleToFloat(const std::vector<double>& list);

int limit(int value, int min, int max);
float limit(float value, float min, float max);
double limit(double value, double min, double max);
int cropToMinMax(int value, int min, int max);
double cropToMinMax(double value, double min, double max);

// Shift by whole turns into [min, max]; constant time for any input. A value
// that a 360-degree step cannot move (infinite, NaN, or too large for the
// step to register) comes back unchanged.
double limitAngle180(double degrees);
double limitAngle360(double degrees);
double limitAngle(double angle, double min, double max);

// x to the power n by repeated multiplication; n = 0 gives 1.
double powerInt(double x, unsigned n);

QPoint deltaPoint(const QPoint& a, const QPoint& b);
QPoint middlePoint(const QPoint& a, const QPoint& b);
// Mean of the coordinates, truncated toward zero; (0, 0) for no points.
QPoint middlePoint(const QList<QPoint>& points);
QPoint middlePoint(const NList<QPoint>& points);
double distance(const QPoint& a, const QPoint& b);
double distanceX(const QPoint& a, const QPoint& b);
double distanceY(const QPoint& a, const QPoint& b);
