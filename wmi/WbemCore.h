#pragma once
// What the scripting objects share behind their handles: one connection to a namespace, and
// one object's data. Internal to wmi/.
#include "wmi/ObjectData.h"
#include "wmi/Provider.h"
#include "wmi/WbemConstants.h"

#include <atomic>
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

// One object's data, shared with whatever else holds the same data (the query answer it came
// from, an embedded value, a clone) and copied on its first write. Shared data is never written:
// other threads may be reading it.
struct ObjectCore {
    ObjectCore(ObjectData d, std::shared_ptr<const ClassDef> def, std::shared_ptr<ServicesCore> srv)
        : services(std::move(srv)), m_classDef(std::move(def))
    {
        auto own = std::make_shared<ObjectData>(std::move(d));
        m_own.store(own.get(), std::memory_order_relaxed);
        m_data = std::move(own);
    }
    ObjectCore(std::shared_ptr<const ObjectData> shared, std::shared_ptr<const ClassDef> def,
               std::shared_ptr<ServicesCore> srv)
        : services(std::move(srv)), m_classDef(std::move(def)), m_data(std::move(shared))
    {
    }

    const ObjectData &data() const { return *m_data; }
    // For a write: the data becomes this object's own first.
    ObjectData &writableData()
    {
        ObjectData *own = m_own.load(std::memory_order_relaxed);
        if (!own) {
            auto copy = std::make_shared<ObjectData>(*m_data);
            own = copy.get();
            m_data = std::move(copy);
            m_own.store(own, std::memory_order_relaxed);
        }
        return *own;
    }
    // The data as it is now, to be held elsewhere; this object's next write copies it. Reading
    // threads may ask it of one object at the same time.
    std::shared_ptr<const ObjectData> sharedData()
    {
        if (m_own.load(std::memory_order_relaxed))
            m_own.store(nullptr, std::memory_order_relaxed);
        return m_data;
    }

    // The class definition: known for class objects, fetched for Methods_. Threads that share
    // the object (copies of one handle) may ask at once: the first fetches it, once, and the
    // others wait for it.
    std::shared_ptr<const ClassDef> classDef() const
    {
        std::lock_guard lock(m_classMutex);
        return m_classDef;
    }
    template <typename Fetch>
    std::shared_ptr<const ClassDef> classDef(Fetch &&fetch)
    {
        std::lock_guard lock(m_classMutex);
        if (!m_classDef)
            m_classDef = fetch();
        return m_classDef;
    }

    std::shared_ptr<ServicesCore> services;     // none for an object made without a host

private:
    mutable std::mutex m_classMutex;
    std::shared_ptr<const ClassDef> m_classDef;
    std::shared_ptr<const ObjectData> m_data;
    std::atomic<ObjectData *> m_own{nullptr};   // m_data, while no one else holds it
};

// The class object of a class definition: its properties as typed nulls.
ObjectData classObjectData(const ClassDef &def, const QString &server, const QString &nameSpace);

} // namespace wmi::detail
