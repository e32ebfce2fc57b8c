#pragma once

#include <QString>

// Stream-style front end of the console: every value shifted in becomes one
// console entry of its own (no type, current time); nothing is collected
// between calls.
class GlobalConsoleWriter
{
public:
    GlobalConsoleWriter() = default;
    GlobalConsoleWriter(const GlobalConsoleWriter&) {}
    GlobalConsoleWriter& operator=(const GlobalConsoleWriter&) { return *this; }

    GlobalConsoleWriter& operator<<(char value);
    GlobalConsoleWriter& operator<<(short value);
    GlobalConsoleWriter& operator<<(int value);
    // Wider integers (sizes and counts) so that they do not become ambiguous.
    GlobalConsoleWriter& operator<<(unsigned value);
    GlobalConsoleWriter& operator<<(long value);
    GlobalConsoleWriter& operator<<(unsigned long value);
    GlobalConsoleWriter& operator<<(long long value);
    GlobalConsoleWriter& operator<<(unsigned long long value);
    GlobalConsoleWriter& operator<<(float value);
    GlobalConsoleWriter& operator<<(double value);
    GlobalConsoleWriter& operator<<(const char* text);
    GlobalConsoleWriter& operator<<(const QString& text);
};

GlobalConsoleWriter& ovDebug();
