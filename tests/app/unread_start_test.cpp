// The built program started while its settings file cannot be read (a FIFO in its place here;
// an I/O error of a network home alike): it runs on a fresh profile, whose models fill in their
// own defaults (the first place, the focus presets and the one active). Those are no choice of
// the user's: once the file reads again, the next start merges the run's records into it and
// offers none of those values, and the user's own places and presets stand.
#include "program_rig.h"

#include <gtest/gtest.h>
#include <QImage>
#include <QJsonArray>

#include <sys/stat.h>

#include <cmath>
#include <functional>

using namespace sv;
using namespace Qt::StringLiterals;

namespace {

class UnreadStartTest : public test::ProgramTest {
protected:
    QJsonObject fileObject(const QString& path) const {
        QFile f(path);
        return f.open(QIODevice::ReadOnly) ? QJsonDocument::fromJson(f.readAll()).object()
                                           : QJsonObject();
    }
    // The program's run, up on its bus (and `until` holding), then quit as the desktop quits
    // it.
    void runOnce(const QString& photo, const std::function<bool()>& until = [] { return true; }) {
        launch(photo, {}, {u"XDG_STATE_HOME="_s + state()});
        ASSERT_TRUE(test::waitUntil([&] { return up() && until(); })) << qPrintable(logText());
        app_.terminate();
        ASSERT_TRUE(app_.waitForFinished(test::kEventBound));
        ASSERT_EQ(app_.exitCode(), 0) << qPrintable(logText());
    }
    QString state() const { return home_.path() + u"/state"_s; }
    QStringList runCopies() const {
        QStringList out;
        const QString state = this->state() + u"/sorvelimak"_s;
        for (const QString& folder : QDir(state).entryList(QDir::Dirs | QDir::NoDotAndDotDot))
            for (const QString& copy :
                 QDir(state + u"/"_s + folder).entryList({u"defaults.json.session*"_s}))
                out << state + u"/"_s + folder + u"/"_s + copy;
        return out;
    }
};

TEST_F(UnreadStartTest, ModelsDefaultsAreNoChoiceOnceTheFileReadsAgain) {
    const QString photo = home_.path() + u"/photo.png"_s;
    ASSERT_TRUE(QImage(64, 48, QImage::Format_RGB32).save(photo));
    const QStringList owned = {u"places"_s, u"placeCurrent"_s, u"focusPresets"_s,
                               u"focusActive"_s};
    // The user's file, its places and presets made by a run of its own.
    runOnce(photo);
    const QJsonObject before = fileObject(settings());
    for (const QString& key : owned) ASSERT_TRUE(before.contains(key)) << qPrintable(key);

    // A start that cannot read it: the run goes on in its copy, the file left as it is.
    learnedUser_ = false;
    const QString aside = home_.path() + u"/defaults.json.aside"_s;
    ASSERT_TRUE(QFile::rename(settings(), aside));
    ASSERT_EQ(::mkfifo(QFile::encodeName(settings()).constData(), 0600), 0);
    runOnce(photo, [&] { return !runCopies().isEmpty(); });
    EXPECT_TRUE(said(u"left as it is, the settings start afresh"_s)) << qPrintable(logText());
    const QStringList copies = runCopies();
    ASSERT_EQ(copies.size(), 1) << "the run's state kept in its copy";
    const QJsonObject copy = fileObject(copies.first());
    EXPECT_TRUE(copy.value(u"$unread"_s).toBool());
    // What the run made of its own: a day of sitting, at least, merged at the next start.
    const QJsonArray made = copy.value(u"$added"_s).toObject().value(u"workDays"_s).toArray();
    ASSERT_FALSE(made.isEmpty()) << "the run's work day";
    for (const QString& key : owned) {
        EXPECT_TRUE(copy.contains(key)) << "filled in by its model: " << qPrintable(key);
        EXPECT_FALSE(copy.value(u"$base"_s).toObject().contains(key))
            << "counted as the run's change: " << qPrintable(key);
    }

    // The file reads again: the run's records reach it, nothing is offered.
    ASSERT_TRUE(QFile::remove(settings()));
    ASSERT_TRUE(QFile::rename(aside, settings()));
    runOnce(photo);
    EXPECT_TRUE(said(u"could not take its state"_s)) << qPrintable(logText());
    EXPECT_FALSE(said(u"offered on the settings page"_s)) << qPrintable(logText());
    EXPECT_TRUE(runCopies().isEmpty()) << "the copy goes once merged";
    const QJsonObject after = fileObject(settings());
    for (const QString& key : owned)
        EXPECT_EQ(after.value(key), before.value(key)) << "the user's own, replaced: "
                                                       << qPrintable(key);
    const QByteArray days = QByteArray::fromBase64(
        after.value(u"workDays"_s).toObject().value(u"$data"_s).toString().toLatin1());
    QStringList starts;
    for (const QJsonValue& day : QJsonDocument::fromJson(days).array())
        for (const QJsonValue& span : day.toObject().value(u"spans"_s).toArray())
            starts << QString::number(qint64(std::floor(span.toObject().value(u"start"_s).toDouble() * 1000)));
    for (const QJsonValue& name : made)
        if (name.toString().contains(u'/'))
            EXPECT_TRUE(starts.contains(name.toString().section(u'/', 1)))
                << "the unread run's span lost: " << qPrintable(name.toString());
}

}  // namespace
