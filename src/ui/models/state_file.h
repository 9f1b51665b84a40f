#pragma once
// A developer aid for whole-program tests: the state of the interface's models, in a file.

#include <QHash>
#include <QObject>
#include <QPointer>
#include <QString>
#include <QTimer>

namespace vexmira::ui {

// With the environment variable VEXMIRA_STATE_FILE naming a file, the readable properties of
// every exposed model (texts, numbers, flags, lists and maps of those) are written there as
// one JSON object, {"NAME": {"property": value, ...}, ...}, replaced atomically shortly after
// any of them changes. Without the variable nothing is written. The variable is logged when
// it is used. Main thread only.
class StateFile : public QObject {
    Q_OBJECT
public:
    // Adds `model` under `name` (a later model under the same name replaces it); it leaves
    // the file when destroyed. Does nothing without the variable.
    static void expose(const QString &name, QObject *model);

private:
    explicit StateFile(QString path);
    static StateFile *instance();
    Q_INVOKABLE void schedule();
    void write();

    QString _path;
    QHash<QString, QPointer<QObject>> _models;
    QTimer _timer;
};

} // namespace vexmira::ui
