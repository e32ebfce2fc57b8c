#pragma once

#include <QList>

// The system's own list type: a QList that overloads can tell apart from a
// plain QList of the same elements.
template <typename T>
class NList : public QList<T>
{
public:
    using QList<T>::QList;
    NList() = default;
    NList(const QList<T>& other) : QList<T>(other) {}
    NList(QList<T>&& other) : QList<T>(std::move(other)) {}
};
