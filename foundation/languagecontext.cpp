#include "languagecontext.h"

#include "fileutilities.h"

#include <QCoreApplication>
#include <QDebug>
#include <QFile>
#include <QLocale>
#include <QTranslator>

LanguageContext* LanguageContext::_instance = nullptr;
bool LanguageContext::UseFilesInRootDir = true;

LanguageContext::LanguageContext()
{
    discover(QStringLiteral(":/"));
    if (UseFilesInRootDir)
        discover(QCoreApplication::applicationDirPath());
}

LanguageContext::~LanguageContext() = default;

LanguageContext* LanguageContext::Instance()
{
    if (!_instance)
        _instance = new LanguageContext();
    return _instance;
}

void LanguageContext::discover(const QString& folder)
{
    const QList<QString> files = FileUtilities::getFilesOfType(folder, QStringLiteral("qm"), true, true);
    for (const QString& path : files) {
        // The code is the five characters in front of ".qm".
        const QString code = path.size() < 8 ? path.left(5) : path.mid(path.size() - 8, 5);
        m_files[code].append(path);
    }
}

QList<QString> LanguageContext::availableLanguages()
{
    return Instance()->m_files.keys();
}

bool LanguageContext::hasLanguage(QString code)
{
    return Instance()->m_files.contains(code);
}

QString LanguageContext::currentLanguage()
{
    return Instance()->m_current;
}

QString LanguageContext::systemLanguage()
{
    return QLocale::system().name();
}

QString LanguageContext::setLanguage(QString code)
{
    LanguageContext* self = Instance();
    if (!hasLanguage(code)) {
        const QList<QString> available = availableLanguages();
        if (hasLanguage(systemLanguage()))
            code = systemLanguage();
        else if (hasLanguage(QStringLiteral("en-EN")))
            code = QStringLiteral("en-EN");
        else if (!available.isEmpty())
            code = available.first();
        else
            code = QString();
    }
    if (hasLanguage(code))
        self->loadExistingLanguage(code);
    return self->m_current;
}

bool LanguageContext::loadExistingLanguage(QString code)
{
    if (!m_files.contains(code))
        return false;
    // Remove the previous language first: a text the new catalogues leave
    // untranslated must not show in the old language.
    for (QTranslator* old : std::as_const(m_installed)) {
        QCoreApplication::removeTranslator(old);
        old->deleteLater();
    }
    m_installed.clear();
    for (const QString& path : m_files.value(code)) {
        auto* translator = new QTranslator(QCoreApplication::instance());
        if (translator->load(path) && QCoreApplication::installTranslator(translator))
            m_installed.append(translator);
        else
            delete translator;
    }
    m_current = code;
    return true;
}

void LanguageContext::loadAllTranslators()
{
    if (!m_translators.isEmpty())
        return;
    for (const QString& code : m_files.keys()) {
        QList<QTranslator*>& list = m_translators[code];
        for (const QString& path : m_files.value(code)) {
            auto* translator = new QTranslator(QCoreApplication::instance());
            if (translator->load(path))
                list.append(translator);
            else
                delete translator;
        }
    }
}

QString LanguageContext::translate(QString context, QString text, QString lang)
{
    LanguageContext* self = Instance();
    lang.replace(QLatin1Char('-'), QLatin1Char('_'));
    self->loadAllTranslators();
    if (!self->m_translators.contains(lang)) {
        qDebug() << "lang not found";
        return text;
    }
    const QByteArray context8 = context.toLocal8Bit();
    const QByteArray text8 = text.toLocal8Bit();
    for (QTranslator* translator : self->m_translators.value(lang)) {
        const QString answer = translator->translate(context8.constData(), text8.constData());
        if (!answer.isEmpty())
            return answer;
    }
    qDebug() << "No translation found for" << context << context8 << text << text8;
    return text;
}

QMap<QString, QString> LanguageContext::multilingualTranslate(QString text, QString context)
{
    LanguageContext* self = Instance();
    self->loadAllTranslators();
    QMap<QString, QString> result;
    const QByteArray context8 = context.toLocal8Bit();
    const QByteArray text8 = text.toLocal8Bit();
    for (auto it = self->m_translators.cbegin(); it != self->m_translators.cend(); ++it) {
        for (QTranslator* translator : it.value()) {
            const QString answer = translator->translate(context8.constData(), text8.constData());
            if (!answer.isEmpty())
                result.insert(it.key(), answer);
        }
    }
    result.insert(QString(), text);
    return result;
}

QString LanguageContext::AutoDetectLanguage(QString path)
{
    QString result = QStringLiteral("en_US");
    if (systemLanguage().startsWith(QLatin1String("ru")))
        result = QStringLiteral("ru_RU");
    QFile file(path);
    if (file.exists() && file.open(QIODevice::ReadOnly)) {
        const QString text = QString::fromUtf8(file.readAll());
        if (text.contains(QLatin1String("<Language>en_US</Language>")))
            result = QStringLiteral("en_US");
        else if (text.contains(QLatin1String("<Language>ru_RU</Language>")))
            result = QStringLiteral("ru_RU");
    }
    return result;
}
