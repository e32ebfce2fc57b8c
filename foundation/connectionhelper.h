#pragma once

#include <QList>
#include <QMetaObject>

// The signal connections an owner made, cut in one step. A value type:
// copies share the handles, and destroying any copy disconnects them. Not
// shared between threads.
class ConnectionHelper
{
public:
    ConnectionHelper() = default;
    ConnectionHelper(const ConnectionHelper&) = default;
    ConnectionHelper& operator=(const ConnectionHelper&) = default;
    ~ConnectionHelper();

    ConnectionHelper& operator<<(const QMetaObject::Connection& connection);
    // Disconnects every collected connection in the order of collection.
    void clear();
    static void clear(QList<QMetaObject::Connection>& list);

    qsizetype size() const { return m_connections.size(); }

private:
    QList<QMetaObject::Connection> m_connections;
};
