#pragma once

#include <QHash>
#include <QString>

// Names PCI devices from the PCI id list ("pci.ids": "vvvv  Vendor" lines,
// "\tdddd  Device" lines below them). Only the vendors and devices asked for
// are kept. Main thread.
class PciIdNames
{
public:
    static constexpr const char* DefaultPath = "/usr/share/misc/pci.ids";

    // Reads the list; false (and no names) when it cannot be opened.
    bool load(const QString& path = QString::fromLatin1(DefaultPath));

    QString vendorName(quint16 vendor) const;
    QString deviceName(quint16 vendor, quint16 device) const;

    // An adapter's description in the form Windows gives it: the vendor's
    // short name and the model, the marketing name in brackets when the list
    // has one ("GP106 [GeForce GTX 1060 6GB]" of NVIDIA gives "NVIDIA GeForce
    // GTX 1060 6GB"). "PCI vvvv:dddd" when the list does not know the device.
    QString adapterDescription(quint16 vendor, quint16 device) const;

private:
    QHash<quint16, QString> m_vendors;
    QHash<quint32, QString> m_devices;
};
