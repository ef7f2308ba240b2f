#include "platform/files/PlainText.h"

#include <QChar>
#include <QList>

namespace sv::platform {

bool prints(char32_t c) {
    const QChar::Category k = QChar::category(c);
    return QChar::isPrint(c) && k != QChar::Separator_Line && k != QChar::Separator_Paragraph;
}

QString plainText(const QString& text) {
    bool plain = true;
    for (const char32_t c : text.toUcs4())
        if (!prints(c)) plain = false;
    if (plain) return text;
    QString shown;
    shown.reserve(text.size());
    for (const char32_t c : text.toUcs4()) {
        if (prints(c))
            shown += QString::fromUcs4(&c, 1);
        else
            shown += u'?';
    }
    return shown;
}

QByteArray plainLine(const QByteArray& raw, qsizetype bytes) {
    QByteArray line = plainText(QString::fromUtf8(raw.left(bytes))).toUtf8();
    if (raw.size() > bytes) line += "...";
    return line;
}

}  // namespace sv::platform
