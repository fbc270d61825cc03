#pragma once
// What the scripting objects share behind their handles: one connection to a namespace, and
// one object's data. Internal to wmi/.
#include "wmi/ObjectData.h"
#include "wmi/Provider.h"
#include "wmi/WbemConstants.h"

#include <memory>
#include <mutex>

namespace wmi::detail {

struct ServicesCore {
    ServicesCore(std::unique_ptr<Session> s, QString srv, QString ns, SWbemSecurity sec)
        : session(std::move(s)), server(std::move(srv)), nameSpace(std::move(ns)), security(sec) {}

    // A session serves one caller at a time; handles copied to another thread wait their turn.
    template <typename F>
    auto call(F &&f)
    {
        std::lock_guard lock(mutex);
        return f(*session);
    }

    const std::unique_ptr<Session> session;
    const QString server;
    const QString nameSpace;
    const SWbemSecurity security;

private:
    std::mutex mutex;
};

struct ObjectCore {
    ObjectData data;
    std::shared_ptr<const ClassDef> classDef;   // known for class objects; fetched for Methods_
    std::shared_ptr<ServicesCore> services;     // none for an object made without a host
};

// The class object of a class definition: its properties as typed nulls.
ObjectData classObjectData(const ClassDef &def, const QString &server, const QString &nameSpace);

} // namespace wmi::detail
