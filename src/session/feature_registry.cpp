/*
 * Attaches a list of features to one launch and detaches them again as a group. attach() first
 * undoes the earlier launch, then records each feature that started; detach() walks that record
 * backwards. Errors are collected on the way and signalled last.
 */
#include "session/feature_registry.h"

#include <QLoggingCategory>

Q_LOGGING_CATEGORY(lcFeatures, "vexmira.session.features")

namespace vexmira::session {

FeatureRegistry::FeatureRegistry(QObject *parent) : QObject(parent) {}

FeatureRegistry::~FeatureRegistry()
{
    detach();
}

void FeatureRegistry::add(mirror::SessionFeature &feature)
{
    _features.push_back(&feature);
}

void FeatureRegistry::attach(const mirror::SessionContext &context)
{
    detach();
    // Set whatever the features do: a launch where each one failed still counts as attached until
    // detach().
    _attachedToLaunch = true;
    _client = context.client;
    std::vector<Error> failures;
    for (mirror::SessionFeature *feature : _features) {
        try {
            feature->attach(context);
            // Reached only when attach() did not throw, so a feature that failed gets no detach()
            // call.
            _attached.push_back(feature);
        } catch (const std::exception &e) {
            const QString message = QStringLiteral("%1 did not start: %2").arg(feature->featureName(), errorText(e));
            qCWarning(lcFeatures).noquote() << message;
            failures.emplace_back(message, ErrorKind::FeatureFailed, feature->featureName());
        }
    }
    Q_EMIT attachedChanged();
    // After every feature had its turn: a listener may look at the attached ones.
    for (const Error &failure : failures)
        Q_EMIT failed(failure);
}

void FeatureRegistry::detach()
{
    if (!_attachedToLaunch)
        return;
    // Cleared before the features are called, so client() is already null while they detach.
    _attachedToLaunch = false;
    _client = nullptr;
    // Taken first: a feature's detach may end the launch, which detaches again.
    std::vector<mirror::SessionFeature *> attached = std::exchange(_attached, {});
    for (auto it = attached.rbegin(); it != attached.rend(); ++it)
        (*it)->detach();
    Q_EMIT attachedChanged();
}

QStringList FeatureRegistry::attachedNames() const
{
    QStringList names;
    for (const mirror::SessionFeature *feature : _attached)
        names << feature->featureName();
    return names;
}

} // namespace vexmira::session
