#pragma once

#include "model/AppModel.hpp"
#include "model/DevicesModel.hpp"
#include "model/ModelValues.hpp"
#include "model/PermissionManager.hpp"

#include <QQmlEngine>

// How the views' module knows the model's types, which live in a library without QML: the
// model is the singleton `App` of each engine, the one QmlViews shows; the rest are types
// the views read but never make.
namespace quillsway::qml {

struct App {
    Q_GADGET
    QML_FOREIGN(quillsway::AppModel)
    QML_NAMED_ELEMENT(App)
    QML_SINGLETON

public:
    static AppModel* create(QQmlEngine* engine, QJSEngine*);
};

struct Devices {
    Q_GADGET
    QML_FOREIGN(quillsway::DevicesModel)
    QML_NAMED_ELEMENT(DevicesModel)
    QML_UNCREATABLE("the model's list of paired devices")
};

struct Permission {
    Q_GADGET
    QML_FOREIGN(quillsway::PermissionManager)
    QML_NAMED_ELEMENT(PermissionManager)
    QML_UNCREATABLE("the model's permission monitor")
};

struct Peer {
    Q_GADGET
    QML_FOREIGN(quillsway::PeerValue)
    QML_VALUE_TYPE(peer)
};

struct PairingRequest {
    Q_GADGET
    QML_FOREIGN(quillsway::PairingRequestValue)
    QML_VALUE_TYPE(pairingRequest)
};

struct Mapping {
    Q_GADGET
    QML_FOREIGN(quillsway::MappingValue)
    QML_VALUE_TYPE(mapping)
};

struct Display {
    Q_GADGET
    QML_FOREIGN(quillsway::DisplayValue)
    QML_VALUE_TYPE(display)
};

} // namespace quillsway::qml
