#pragma once

#include <QObject>

// The change signals of a list-like collection; its owner emits them.
class CollectionNotifier : public QObject
{
    Q_OBJECT

public:
    CollectionNotifier() : QObject(nullptr) {}

signals:
    void collectionChanged();
    void itemAnyPropertyChanged();
    void itemAdded(int index);
    void itemRemoved(int index);
    void itemMoved(int oldIndex, int newIndex);
    void collectionCleared();

public slots:
    // Connect every item's property-change signal here.
    void onItemChangedProperty() { emit itemAnyPropertyChanged(); }
};
