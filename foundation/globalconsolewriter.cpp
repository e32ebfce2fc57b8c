#include "globalconsolewriter.h"

#include "globalconsole.h"

namespace {
void write(const QString& text)
{
    GlobalConsole::writeItem(text, QString(), QDateTime::currentDateTime());
}
} // namespace

GlobalConsoleWriter& GlobalConsoleWriter::operator<<(char value)
{
    write(QString::number(int(static_cast<signed char>(value))));
    return *this;
}

GlobalConsoleWriter& GlobalConsoleWriter::operator<<(short value)
{
    write(QString::number(value));
    return *this;
}

GlobalConsoleWriter& GlobalConsoleWriter::operator<<(int value)
{
    write(QString::number(value));
    return *this;
}

GlobalConsoleWriter& GlobalConsoleWriter::operator<<(unsigned value)
{
    write(QString::number(value));
    return *this;
}

GlobalConsoleWriter& GlobalConsoleWriter::operator<<(long value)
{
    write(QString::number(value));
    return *this;
}

GlobalConsoleWriter& GlobalConsoleWriter::operator<<(unsigned long value)
{
    write(QString::number(value));
    return *this;
}

GlobalConsoleWriter& GlobalConsoleWriter::operator<<(long long value)
{
    write(QString::number(value));
    return *this;
}

GlobalConsoleWriter& GlobalConsoleWriter::operator<<(unsigned long long value)
{
    write(QString::number(value));
    return *this;
}

GlobalConsoleWriter& GlobalConsoleWriter::operator<<(float value)
{
    write(QString::number(double(value), 'g', 6));
    return *this;
}

GlobalConsoleWriter& GlobalConsoleWriter::operator<<(double value)
{
    write(QString::number(value, 'g', 6));
    return *this;
}

GlobalConsoleWriter& GlobalConsoleWriter::operator<<(const char* text)
{
    write(QString::fromUtf8(text));
    return *this;
}

GlobalConsoleWriter& GlobalConsoleWriter::operator<<(const QString& text)
{
    GlobalConsole::writeItem(text, QString(), QDateTime::currentDateTime());
    return *this;
}

GlobalConsoleWriter& ovDebug()
{
    static GlobalConsoleWriter writer;
    return writer;
}
