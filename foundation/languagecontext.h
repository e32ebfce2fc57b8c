#pragma once

#include <QList>
#include <QMap>
#include <QObject>
#include <QString>
#include <QStringList>

class QTranslator;

// Chooses the interface language from the translation catalogues the program
// carries ("…_en_US.qm", "…_ru_RU.qm") and offers direct look-ups of one text
// in one or every language. Process-wide singleton, main thread only.
class LanguageContext : public QObject
{
    Q_OBJECT
public:
    static LanguageContext* Instance();

    static QList<QString> availableLanguages();
    static bool hasLanguage(QString code);
    static QString currentLanguage();
    static QString systemLanguage();
    static QString setLanguage(QString code);
    static QString AutoDetectLanguage(QString path);
    static QString translate(QString context, QString text, QString lang);
    static QMap<QString, QString> multilingualTranslate(QString text, QString context);

    // When true, discovery also searches the program's own folder. Only has an
    // effect before the first use.
    static bool UseFilesInRootDir;

private:
    LanguageContext();
    ~LanguageContext() override;

    void discover(const QString& folder);
    void loadAllTranslators();
    bool loadExistingLanguage(QString code);

    static LanguageContext* _instance;

    QMap<QString, QStringList> m_files;
    QString m_current;
    QMap<QString, QList<QTranslator*>> m_translators;
    // Catalogues installed into the application for the current language;
    // removed before another language is installed.
    QList<QTranslator*> m_installed;
};
