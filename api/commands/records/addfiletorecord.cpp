/*
 * Handles the "addfiletorecord" command in two ways: with the content in the "body" argument, or
 * with an HTTP request body. Both paths check the extension through extensionOrError and hand the
 * bytes to write. When the core refuses, write picks one error text by checking in turn whether a
 * recording file name exists and whether the content is over DudedeCore::MaxAddedFileBytes.
 */
#include "addfiletorecord.h"

#include "dudedecore.h"
#include "fileutilities.h"

namespace {

// The key under which every refusal of this command writes its reason.
const QString errorKey = QStringLiteral("error");

} // namespace

// An empty extension, or one holding a forward or back slash, is refused. Any other text, even one
// with dots, is returned as it is.
QString AddFileToRecord::extensionOrError(const QMap<QString, QString>& args, QJsonObject& result)
{
    const QString extension = args.value(QStringLiteral("extension"));
    // The file stays beside the recording: no folder in the extension.
    if (extension.isEmpty() || extension.contains(QLatin1Char('/')) || extension.contains(QLatin1Char('\\'))) {
        result.insert(errorKey, QStringLiteral("Provide file 'extension' argument"));
        return {};
    }
    return extension;
}

bool AddFileToRecord::processNodeCommand(DudedeCore* core, Referrer, QJsonObject& result,
                                         QMap<QString, QString>& args)
{
    // Without an "extension" argument the command fails with no error text of its own; an empty
    // one reaches extensionOrError, which writes the reason.
    if (!args.contains(QStringLiteral("extension")))
        return false;
    const QString extension = extensionOrError(args, result);
    if (extension.isEmpty())
        return false;
    const QString body = args.value(QStringLiteral("body"));
    // An empty body is refused here, so only the request-body path passes empty content on to the
    // core.
    if (body.isEmpty()) {
        result.insert(errorKey, QStringLiteral("Provide file body in 'body' argument"));
        return false;
    }
    // Any "format" other than exactly "base64" takes the text as its UTF-8 bytes.
    const QByteArray content = args.value(QStringLiteral("format")) == QLatin1String("base64")
                                   ? FileUtilities::base64_decode_as_bytes(body)
                                   : body.toUtf8();
    return write(core, extension, content, result);
}

// Here the request body is the content as it is; "body" and "format" are not read.
bool AddFileToRecord::processNodeCommandWithBody(DudedeCore* core, Referrer, QJsonObject& result,
                                                 QMap<QString, QString>& args, QByteArray& body)
{
    const QString extension = extensionOrError(args, result);
    if (extension.isEmpty())
        return false;
    return write(core, extension, body, result);
}

bool AddFileToRecord::write(DudedeCore* core, const QString& extension, const QByteArray& content,
                            QJsonObject& result)
{
    if (core->addFileToRecord(extension, content))
        return true;
    // The reasons are tried in order: no recording file name at all, then a size over the bound
    // (shown in whole MiB by integer division), then any other failure of the core.
    if (core->lastRecordFileName().isEmpty())
        result.insert(errorKey, QStringLiteral("Record has not been started"));
    else if (content.size() > DudedeCore::MaxAddedFileBytes)
        result.insert(errorKey, QStringLiteral("The file is larger than %1 MiB")
                                    .arg(DudedeCore::MaxAddedFileBytes / (1024 * 1024)));
    else
        result.insert(errorKey, QStringLiteral("The file could not be written (the extension may not name one "
                                               "of the recording's own files: edf, raw.bdf, kvd, log)"));
    return false;
}

QString AddFileToRecord::getDescription() const
{
    return tr("Writes an extra file beside the running recording (the one a start answered before it began) "
              "or, when none runs, the last recording");
}

QMap<QString, QString> AddFileToRecord::getArgumentDescriptions() const
{
    return createArgs({
        {QStringLiteral("node"), tr("Device slot, 0 by default")},
        {QStringLiteral("extension"), tr("Extension of the file, after the recording's base name")},
        {QStringLiteral("body"), tr("File content (or the HTTP request body)")},
        {QStringLiteral("format"), tr("base64 when 'body' is Base64")},
    });
}
