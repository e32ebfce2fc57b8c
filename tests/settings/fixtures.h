/*
 * Declares the fixtures the settings tests share, plus the two file helpers defined in
 * fixtures.cpp. DescribedObject is a plain QObject whose properties carry hand-written class-info
 * attributes, with defaults, bounds and flags spelled in many forms, some of them malformed, for
 * code that reads property descriptions from the meta-object. SampleSettings derives from
 * OvSettings and declares its settings through the KV_ macros, then adds raw editable properties
 * of point, size, byte-array, byte and character types and one property with no class info at all.
 * Neither class holds state beyond its own fields.
 */
#pragma once

#include "ovsettings.h"

#include <QColor>
#include <QPoint>
#include <QPointF>
#include <QSize>

// Properties declared by hand, one per way a default or attribute can be
// written, for the property-description tests.
class DescribedObject : public QObject
{
    Q_OBJECT
public:
    // Registered with Q_ENUM so its keys can be found by name. LanguageDefault writes ru_RU
    // qualified, BareLanguageDefault writes it bare, and UndeclaredLanguage has no default entry
    // at all.
    enum KelvoraLanguage { en_US = 0, ru_RU = 1 };
    Q_ENUM(KelvoraLanguage)

    Q_PROPERTY(int IntValue MEMBER m_int NOTIFY changed)
    Q_CLASSINFO("IntValueDefault", "42")
    Q_CLASSINFO("IntValueEditable", "true")
    Q_CLASSINFO("IntValueMinimum", "QSize(5, 6)")
    Q_CLASSINFO("IntValueMaximum", "none")
    Q_CLASSINFO("IntValueStep", "10000.0f")
    Q_PROPERTY(float FloatValue MEMBER m_float NOTIFY changed)
    Q_CLASSINFO("FloatValueDefault", "0.1f")
    Q_CLASSINFO("FloatValueEditable", "True")
    Q_CLASSINFO("FloatValueMinimum", "0.01f")
    Q_PROPERTY(float FloatZero MEMBER m_floatZero NOTIFY changed)
    Q_CLASSINFO("FloatZeroDefault", "0.0f")
    Q_CLASSINFO("FloatZeroEditable", "1")
    Q_CLASSINFO("FloatZeroNotVisible", "false")
    Q_PROPERTY(double DoubleValue MEMBER m_double NOTIFY changed)
    Q_CLASSINFO("DoubleValueDefault", "60.0f")
    Q_PROPERTY(QString Text MEMBER m_text NOTIFY changed)
    Q_CLASSINFO("TextDefault", "\"O1,O2\"")
    Q_CLASSINFO("TextDisplayName", "Channels")
    Q_CLASSINFO("TextVisibleBound", "A:x:y;!B;C;A:1;A:2")
    Q_CLASSINFO("TextVisibleBinded", "Ignored:true")
    Q_PROPERTY(QString EmptyText MEMBER m_emptyText NOTIFY changed)
    Q_CLASSINFO("EmptyTextDefault", "\"\"")
    Q_CLASSINFO("EmptyTextVisibleBinded", "AdvancedSettings:true")
    Q_CLASSINFO("EmptyTextSpecialType", "PickFile:*.edf *.bdf")
    Q_PROPERTY(QString Plain MEMBER m_plain NOTIFY changed)
    Q_CLASSINFO("PlainSpecialType", "Multiline")
    Q_CLASSINFO("PlainPriority", "7")
    Q_CLASSINFO("PlainVisibleBound", "A:x:y")
    Q_CLASSINFO("PlainNoDefault", "")
    Q_CLASSINFO("PlainReadOnly", "false")
    Q_CLASSINFO("PlainDescription", "A plain text")
    Q_CLASSINFO("PlainPlaceholder", "")
    Q_PROPERTY(KelvoraLanguage Language MEMBER m_language NOTIFY changed)
    Q_CLASSINFO("LanguageDefault", "KelvoraLanguage::ru_RU")
    Q_PROPERTY(KelvoraLanguage BareLanguage MEMBER m_bareLanguage NOTIFY changed)
    Q_CLASSINFO("BareLanguageDefault", "ru_RU")
    Q_PROPERTY(KelvoraLanguage UndeclaredLanguage MEMBER m_undeclared NOTIFY changed)
    Q_PROPERTY(QColor HexColour MEMBER m_colour1 NOTIFY changed)
    Q_CLASSINFO("HexColourDefault", "QColor(#FF00aa)")
    Q_PROPERTY(QColor QtColour MEMBER m_colour2 NOTIFY changed)
    Q_CLASSINFO("QtColourDefault", "Qt::red")
    Q_PROPERTY(QColor NamedColour MEMBER m_colour3 NOTIFY changed)
    Q_CLASSINFO("NamedColourDefault", "QColor(\"blue\")")
    Q_PROPERTY(QColor OddColour MEMBER m_colour4 NOTIFY changed)
    Q_CLASSINFO("OddColourDefault", "nothing")
    Q_PROPERTY(QPoint Point MEMBER m_point NOTIFY changed)
    Q_CLASSINFO("PointDefault", "QPoint(1, 2)")
    Q_PROPERTY(QPointF PointF MEMBER m_pointF NOTIFY changed)
    Q_PROPERTY(QSize Size MEMBER m_size NOTIFY changed)
    Q_PROPERTY(QString Stamp MEMBER m_stamp NOTIFY changed)
    Q_CLASSINFO("StampDefault", "QDateTime::currentDateTime()")
    Q_PROPERTY(QString Produced MEMBER m_produced NOTIFY changed)
    Q_CLASSINFO("ProducedDefault", "makeDefault()")
    Q_PROPERTY(QString Unproduced MEMBER m_unproduced NOTIFY changed)
    Q_CLASSINFO("UnproducedDefault", "noSuchMethod()")
    Q_PROPERTY(int ReadOnlyValue READ readOnlyValue CONSTANT)

public:
    // Backs a READ-only CONSTANT property that has no MEMBER and no class info; it always returns
    // 1.
    int readOnlyValue() const { return 1; }
    // Q_INVOKABLE, so the meta-object can call it by name; ProducedDefault names it as
    // "makeDefault()", while UnproducedDefault names a method this class does not have.
    Q_INVOKABLE QString makeDefault() const { return QStringLiteral("made"); }

    // The initial values of the backing fields differ from the declared defaults (0 here against
    // IntValueDefault 42), so applying a default shows as a change of value.
    int m_int = 0;
    float m_float = 0;
    float m_floatZero = 0;
    double m_double = 0;
    QString m_text;
    QString m_emptyText;
    QString m_plain;
    // Starts as en_US, while both LanguageDefault and BareLanguageDefault name ru_RU.
    KelvoraLanguage m_language = en_US;
    KelvoraLanguage m_bareLanguage = en_US;
    // Has no Default class info, so it keeps en_US unless something else sets it.
    KelvoraLanguage m_undeclared = en_US;
    // The four colours start as default-constructed, invalid QColor values; their defaults are
    // written as hex, as a Qt global colour, as a colour name, and as the word "nothing".
    QColor m_colour1;
    QColor m_colour2;
    QColor m_colour3;
    QColor m_colour4;
    // Only Point has a default; PointF and Size carry no class info.
    QPoint m_point;
    QPointF m_pointF;
    QSize m_size;
    // A QString property whose default text is a function-call expression rather than a literal.
    QString m_stamp;
    QString m_produced;
    QString m_unproduced;

signals:
    // Shared NOTIFY signal for every property of this class; the MEMBER setters Qt generates emit
    // it only when the value actually changes.
    void changed();
};

// A settings object with one setting of every type the settings files know.
class SampleSettings : public OvSettings
{
    Q_OBJECT
public:
    // Enum behind the Speed setting, whose default is Mode::Slow (1).
    enum Mode { Off = 0, Slow = 1, Fast = 2 };
    Q_ENUM(Mode)

    KV_SETTING_BOOL(Flag, true) KV_CATEGORY(Flag, "1.Common")
    KV_SETTING_NUMBER(int, Count, 4, 1, 1001, 1) KV_SHOWN_WHEN(Count, "Flag:true")
    KV_SETTING_NUMBER(float, Gain, 0.1f, 0, 100, 0.1f) KV_UNIT(Gain, "!-µV") KV_PREFIX(Gain, "!-±")
    KV_SETTING_NUMBER(double, Window, 4.0, 1, 100, 0.1) KV_NEVER_SHOWN(Window)
    KV_SETTING_TEXT(Name, "O1,O2") KV_DESCRIPTION(Name, "Channel names")
    KV_SETTING_ENUM(Mode, Speed, Mode::Slow) KV_CATEGORY(Speed, "2.DataProcessing")
    KV_SETTING_TEXT(Token, "") KV_NEVER_SHOWN(Token) KV_SECRET(Token)

    Q_PROPERTY(QPointF Origin MEMBER m_origin NOTIFY changedOrigin)
    Q_CLASSINFO("OriginEditable", "true")
    Q_PROPERTY(QPoint Corner MEMBER m_corner NOTIFY changedCorner)
    Q_CLASSINFO("CornerEditable", "true")
    Q_PROPERTY(QSize Extent MEMBER m_extent NOTIFY changedExtent)
    Q_CLASSINFO("ExtentEditable", "true")
    Q_PROPERTY(QByteArray Blob MEMBER m_blob NOTIFY changedBlob)
    Q_CLASSINFO("BlobEditable", "true")
    Q_PROPERTY(uchar Byte MEMBER m_byte NOTIFY changedByte)
    Q_CLASSINFO("ByteEditable", "true")
    Q_PROPERTY(char Letter MEMBER m_letter NOTIFY changedLetter)
    Q_CLASSINFO("LetterEditable", "true")
    Q_PROPERTY(int Transient MEMBER m_transient NOTIFY changedTransient)

public:
    // The path defaults to empty, saving after changes defaults to on and the format to XML; the
    // third base argument is passed as nullptr.
    explicit SampleSettings(const QString& path = QString(), bool autoSave = true,
                            OvSettingsFormat format = XML)
        : OvSettings(path, autoSave, nullptr, format)
    {
    }

    // The raw properties from here on bypass the KV_ macros; each of the first six is marked only
    // with an Editable class-info entry.
    QPointF m_origin;
    QPoint m_corner;
    QSize m_extent;
    QByteArray m_blob;
    uchar m_byte = 0;
    char m_letter = 0;
    // Transient has no class info, unlike the six fields above it.
    int m_transient = 0;

signals:
    // Unlike DescribedObject, each raw property has its own notify signal.
    void changedOrigin();
    void changedCorner();
    void changedExtent();
    void changedBlob();
    void changedByte();
    void changedLetter();
    void changedTransient();
};

// Reads a whole file as UTF-8 text; empty when it does not exist.
QString readText(const QString& path);
// Writes the text as it is (no atomic replace): fixtures for the readers.
void writeText(const QString& path, const QByteArray& text);
