#pragma once

#include <QList>
#include <QString>
#include <QStringList>

#include <complex>

class IIRFilter;
class FIRfilter;

// One line of a reference file under tests/dsp/data: a tag, then numbers.
struct ReferenceLine
{
    QString tag;
    QStringList words;
    QList<double> values;
};

// Reads tests/dsp/data/<name>; fails the running test when the file is missing.
QList<ReferenceLine> readReference(const QString& name);
QString referencePath(const QString& name);

QList<float> toFloat(const QList<double>& values);

// Frequency response of the filters' coefficients at f (Hz) for rate fs.
std::complex<double> responseOf(const IIRFilter* filter, double f, double fs);
std::complex<double> responseOf(const FIRfilter* filter, double f, double fs);

// Largest |a[i] - b[i]|, or infinity when the lengths differ.
double maxAbsDifference(const QList<float>& a, const QList<double>& b);
