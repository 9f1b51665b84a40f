#include "ui/models/state_file.h"

#include <QCoreApplication>
#include <QJsonDocument>
#include <QJsonObject>
#include <QLoggingCategory>
#include <QMetaProperty>
#include <QSaveFile>

Q_LOGGING_CATEGORY(lcStateFile, "vexmira.ui.state")

namespace vexmira::ui {

StateFile::StateFile(QString path) : _path(std::move(path))
{
    _timer.setSingleShot(true);
    _timer.setInterval(0);
    connect(&_timer, &QTimer::timeout, this, &StateFile::write);
}

StateFile *StateFile::instance()
{
    static StateFile *file = [] () -> StateFile * {
        const QString path = qEnvironmentVariable("VEXMIRA_STATE_FILE");
        if (path.isEmpty() || !QCoreApplication::instance())
            return nullptr;
        qCWarning(lcStateFile).noquote() << "Writing the interface's state to" << path
                                         << "(VEXMIRA_STATE_FILE)";
        return new StateFile(path); // lives as long as the process
    }();
    return file;
}

void StateFile::expose(const QString &name, QObject *model)
{
    StateFile *file = instance();
    if (!file || !model)
        return;
    file->_models.insert(name, model);
    const QMetaObject *meta = model->metaObject();
    const QMetaMethod slot = file->metaObject()->method(file->metaObject()->indexOfMethod("schedule()"));
    for (int i = 0; i < meta->propertyCount(); ++i) {
        const QMetaProperty property = meta->property(i);
        if (property.hasNotifySignal())
            QObject::connect(model, property.notifySignal(), file, slot, Qt::UniqueConnection);
    }
    QObject::connect(model, &QObject::destroyed, file, &StateFile::schedule);
    file->schedule();
}

void StateFile::schedule()
{
    if (!_timer.isActive())
        _timer.start();
}

void StateFile::write()
{
    QJsonObject root;
    for (auto it = _models.cbegin(); it != _models.cend(); ++it) {
        QObject *model = it.value();
        if (!model)
            continue;
        QJsonObject values;
        const QMetaObject *meta = model->metaObject();
        for (int i = 0; i < meta->propertyCount(); ++i) {
            const QMetaProperty property = meta->property(i);
            const QVariant value = property.read(model);
            // Objects are not state a file can hold.
            if (value.metaType().flags().testFlag(QMetaType::PointerToQObject))
                continue;
            const QJsonValue json = QJsonValue::fromVariant(value);
            if (!json.isNull() || value.isNull())
                values.insert(QString::fromLatin1(property.name()), json);
        }
        root.insert(it.key(), values);
    }
    QSaveFile out(_path);
    if (!out.open(QIODevice::WriteOnly)) {
        qCWarning(lcStateFile).noquote() << "Cannot write" << _path << out.errorString();
        return;
    }
    out.write(QJsonDocument(root).toJson(QJsonDocument::Compact));
    out.commit();
}

} // namespace vexmira::ui
