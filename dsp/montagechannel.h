#pragma once

#include <QList>
#include <QMetaType>
#include <QString>

// One derived channel of a montage: input g1 minus input g2 (-1 = none), scaled and
// shifted, with its filter chain settings and display attributes. A plain value,
// copied between threads by its users.
struct MontageChannel
{
    // The filter orders the settings allow (HPFOrder, LPFOrder); orders read
    // from montage files are kept within them.
    static constexpr int MinFilterOrder = 1;
    static constexpr int MaxFilterOrder = 1001;

    int g1 = -1;
    int g2 = -1;
    double lp = 0.0;
    int lpOrder = 4;
    double hp = 0.0;
    int hpOrder = 4;
    double bs = 0.0;
    double bs2 = 0.0;
    double scale = 1.0;
    double visualScale = 1.0;
    double offset = 0.0;
    QString name;
    QString color;
    int filterType = 1;

    MontageChannel() = default;
    MontageChannel(QString name, int g1, int g2, double lp, double hp, double bs, double scale,
                   double visualScale, double offset);

    bool operator==(const MontageChannel& other) const = default;
};

Q_DECLARE_METATYPE(MontageChannel)
