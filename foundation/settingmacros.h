#pragma once

// Declarative settings: one line per setting in a class derived from OvSettings.
// Each KV_SETTING_* macro declares the Q_PROPERTY with its get/set/reset
// companions and changed signal, the class-info entries Editable and Default
// (the default exactly as written, which the property engine normalises), and
// the storage. The attribute macros add further class-info entries for the
// same setting. moc expands these macros, so the meta-object sees every
// property and class-info entry as if written out by hand.
//
//   KV_SETTING_NUMBER(float, HPF, 2, 0, 1000, 0.1f) KV_CATEGORY(HPF, "2.DataProcessing") KV_UNIT(HPF, "Hz")

#include <QMetaEnum>
#include <QString>

template <typename T>
struct KvNumberSetting
{
    T def;
    T min;
    T max;
    T step;
    T value;

    // Maximum first, then minimum: a NaN fails both comparisons and ends at
    // the minimum.
    T limited(T v) const
    {
        v = v > max ? max : v;
        v = v > min ? v : min;
        return v;
    }
};

template <typename T>
struct KvPlainSetting
{
    T def;
    T value;
};

template <typename E>
bool kvIsEnumKey(E value)
{
    return QMetaEnum::fromType<E>().valueToKey(int(value)) != nullptr;
}

#define KV_SETTING_PROPERTY(Type, Name) \
    Q_PROPERTY(Type Name READ get##Name WRITE set##Name RESET reset##Name NOTIFY changed##Name) \
    Q_CLASSINFO(#Name "Editable", "true")

#define KV_SETTING_ACCESS(Type, Name) \
public: \
    Type get##Name() const { return m_##Name.value; } \
    void reset##Name() { set##Name(m_##Name.def); } \
    Q_SIGNAL void changed##Name(Type value); \
private: \
    void store##Name(Type value) \
    { \
        if (value == m_##Name.value) \
            return; \
        m_##Name.value = value; \
        Q_EMIT changed##Name(value); \
        changedProperty(QStringLiteral(#Name)); \
    } \
public:

#define KV_SETTING_NUMBER(Type, Name, Default, Minimum, Maximum, Step) \
    KV_SETTING_PROPERTY(Type, Name) \
    Q_CLASSINFO(#Name "Default", #Default) \
    Q_CLASSINFO(#Name "Minimum", #Minimum) \
    Q_CLASSINFO(#Name "Maximum", #Maximum) \
    Q_CLASSINFO(#Name "Step", #Step) \
    KV_SETTING_ACCESS(Type, Name) \
    void set##Name(Type value) { store##Name(m_##Name.limited(value)); } \
private: \
    KvNumberSetting<Type> m_##Name{Type(Default), Type(Minimum), Type(Maximum), Type(Step), Type(Default)}; \
public:

#define KV_SETTING_BOOL(Name, Default) \
    KV_SETTING_PROPERTY(bool, Name) \
    Q_CLASSINFO(#Name "Default", #Default) \
    KV_SETTING_ACCESS(bool, Name) \
    void set##Name(bool value) { store##Name(value); } \
private: \
    KvPlainSetting<bool> m_##Name{Default, Default}; \
public:

#define KV_SETTING_TEXT_STORAGE(Name, Default) \
    KV_SETTING_ACCESS(QString, Name) \
    void set##Name(QString value) { store##Name(value); } \
private: \
    KvPlainSetting<QString> m_##Name{QStringLiteral(Default), QStringLiteral(Default)}; \
public:

#define KV_SETTING_TEXT(Name, Default) \
    KV_SETTING_PROPERTY(QString, Name) \
    Q_CLASSINFO(#Name "Default", #Default) \
    KV_SETTING_TEXT_STORAGE(Name, Default)

// A text setting without a Default entry: resetting all settings to their
// defaults leaves it alone (used for a generated key that must survive).
#define KV_SETTING_TEXT_KEPT(Name) \
    KV_SETTING_PROPERTY(QString, Name) \
    KV_SETTING_TEXT_STORAGE(Name, "")

// Only keys of the enumeration are stored: a value without a key would be
// written as an empty element and lost.
#define KV_SETTING_ENUM(Type, Name, Default) \
    KV_SETTING_PROPERTY(Type, Name) \
    Q_CLASSINFO(#Name "Default", #Default) \
    KV_SETTING_ACCESS(Type, Name) \
    void set##Name(Type value) \
    { \
        if (kvIsEnumKey(value)) \
            store##Name(value); \
    } \
private: \
    KvPlainSetting<Type> m_##Name{Default, Default}; \
public:

#define KV_ATTRIBUTE(Name, Attribute, Value) Q_CLASSINFO(#Name #Attribute, Value)
#define KV_CATEGORY(Name, Value) Q_CLASSINFO(#Name "Category", Value)
#define KV_UNIT(Name, Value) Q_CLASSINFO(#Name "Suffix", Value)
#define KV_PREFIX(Name, Value) Q_CLASSINFO(#Name "Prefix", Value)
#define KV_DESCRIPTION(Name, Value) Q_CLASSINFO(#Name "Description", Value)
#define KV_SUGGESTIONS(Name, Value) Q_CLASSINFO(#Name "Suggestions", Value)
#define KV_PRECISION(Name, Value) Q_CLASSINFO(#Name "Precision", Value)
#define KV_SPECIAL_TYPE(Name, Value) Q_CLASSINFO(#Name "SpecialType", Value)
#define KV_ICON(Name, Value) Q_CLASSINFO(#Name "Icon", Value)
#define KV_NO_DEFAULT(Name) Q_CLASSINFO(#Name "NoDefault", "true")
#define KV_SHOWN_WHEN(Name, Condition) Q_CLASSINFO(#Name "VisibleBound", Condition)
#define KV_SHOWN_WHEN_BINDED(Name, Condition) Q_CLASSINFO(#Name "VisibleBinded", Condition)
#define KV_NEVER_SHOWN(Name) Q_CLASSINFO(#Name "NotVisible", "true")
// Holds a secret (key, account data): the command API neither reads nor writes
// it, and exports leave it out (the settings file keeps it).
#define KV_SECRET(Name) Q_CLASSINFO(#Name "Secret", "true")
// Changes the user's identity or what the program loads and runs: the command
// API serves it but does not write it.
#define KV_WRITE_PROTECTED(Name) Q_CLASSINFO(#Name "WriteProtected", "true")
