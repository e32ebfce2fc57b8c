#pragma once

#include <QString>

// Turns any text into a double-quoted string literal of the pages' script
// language, so that the text can be spliced into a script and arrives as
// exactly that text: quotes, backslashes, line breaks, the line and
// paragraph separators (U+2028, U+2029), control characters and lone
// surrogate halves are written as escapes, and nothing of the text can end
// the literal. Re-entrant; any thread.
namespace ScriptLiteral {

QString quote(const QString& text);

} // namespace ScriptLiteral
