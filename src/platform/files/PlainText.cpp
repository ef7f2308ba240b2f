#include "platform/files/PlainText.h"

#include <QChar>
#include <QList>

namespace sv::platform {

bool prints(char32_t c) {
    const QChar::Category k = QChar::category(c);
    return QChar::isPrint(c) && k != QChar::Separator_Line && k != QChar::Separator_Paragraph;
}

QString plainText(const QString& text) {
    // Read by code units: a surrogate without its other half is no character, and the
    // conversions to code points would pass it on as the replacement character.
    QString shown;
    bool changed = false;
    for (qsizetype i = 0; i < text.size();) {
        const QChar c = text[i];
        qsizetype units = 1;
        char32_t point = c.unicode();
        bool whole = !c.isSurrogate();
        if (c.isHighSurrogate() && i + 1 < text.size() && text[i + 1].isLowSurrogate()) {
            point = QChar::surrogateToUcs4(c, text[i + 1]);
            units = 2;
            whole = true;
        }
        if (whole && prints(point)) {
            if (changed) shown.append(text.constData() + i, units);
        } else {
            if (!changed) shown = text.left(i);
            changed = true;
            shown += u'?';
        }
        i += units;
    }
    return changed ? shown : text;
}

QByteArray plainLine(const QByteArray& raw, qsizetype bytes) {
    QByteArray line = plainText(QString::fromUtf8(raw.left(bytes))).toUtf8();
    if (raw.size() > bytes) line += "...";
    return line;
}

}  // namespace sv::platform
