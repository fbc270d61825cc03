#pragma once
// The machines of one host (the host's FVMList) or of one cluster (the cluster's VMList): a string
// list of machine Names, each with a reference to its machine. The list never owns the machines;
// it cleans itself of entries that no longer belong when its Count is asked, and every lookup asks
// it first. The clean-up runs only after a machine's host or cluster link changed or a machine
// was freed (anywhere), so a list that nothing touched answers at once; lookups by Name and by
// machine go through indexes rebuilt after the list changed.
//
// An entry whose machine was freed is recognised without reading the freed machine: its address is
// first looked up in the component's machine collection (addresses only) and its serial compared,
// and only a machine found there is read.
//
// Threads: shared records; every operation takes InventoryLock itself. Since Count removes entries,
// an index stays valid only while the caller holds the lock.
#include "engine/core/EngineTypes.h"

#include <QHash>
#include <QString>

#include <vector>

class TVirtualMachineCollection;

class TVMList {
public:
    TVMList() = default;
    ~TVMList() = default;   // frees the list, never the machines
    TVMList(const TVMList &) = delete;
    TVMList &operator=(const TVMList &) = delete;

    int Count();                                  // after the clean-up pass
    TVirtualMachineItem *GetItem(int Index) const;   // no clean-up; EStringListError outside the list
    QString Strings(int Index) const;             // the Name the entry was made with

    TVirtualMachineItem *ItemByName(const QString &AName);      // the machine's Name, ignoring a..z case
    TVirtualMachineItem *ItemByStrName(const QString &AName);   // the entry's text, ignoring a..z case
    int IndexOf(const TVirtualMachineItem *AItem);

    // Appends (aVM's Name, aVM); in a host's list the machine's host field becomes the list's host
    // (the field alone: no other list is touched).
    void Add(TVirtualMachineItem *aVM);
    // For a host's list: a new machine of the list's host, made through the component's machine
    // collection (which enters it here). None for a cluster's list.
    TVirtualMachineItem *Add(TWMIVersionType AwmiVersion);
    // Inserts (aVM's Name, aVM) at Index (0..Count) and sets the machine's host field to the list's
    // host, which is none in a cluster's list.
    void Insert(int Index, TVirtualMachineItem *aVM);
    // Clears the host field of the entry's machine, then removes the entry.
    void Delete(int Index);

    // For the host's destruction: removes the last entry without touching its machine, and returns
    // that machine when it is still one of the component's machines (else none).
    TVirtualMachineItem *TakeLast();
    bool IsEmpty() const;

    THyperVServerItem *MyServerItem = nullptr;    // set in a host's list
    THyperVClusterItem *MyClusterItem = nullptr;  // set in a cluster's list

private:
    struct Entry {
        QString name;
        TVirtualMachineItem *vm = nullptr;
        uint64_t serial = 0;
    };
    TVirtualMachineCollection *machines() const;
    bool isLive(const Entry &entry) const;
    Entry entryOf(TVirtualMachineItem *aVM) const;

    void changed()
    {
        m_cleanAt = kNeverCleaned;
        staleIndex();
    }
    void staleIndex()
    {
        m_indexed = false;
        m_lookupsUnindexed = 0;
    }
    bool indexWorthIt();
    void buildIndexes();
    TVirtualMachineItem *scanByName(const QString &AName);

    static constexpr uint64_t kNeverCleaned = ~uint64_t(0);
    std::vector<Entry> m_entries;
    uint64_t m_cleanAt = kNeverCleaned;   // the machines' link changes at the last clean-up
    bool m_indexed = false;
    int m_lookupsUnindexed = 0;   // look-ups since the index went stale
    int m_unnamedIndexed = 0;     // entries whose machine had no Name yet when indexed
    QHash<QString, size_t> m_byName;      // a..z upper-cased Name of the first live entry
    QHash<const TVirtualMachineItem *, size_t> m_byItem;
};
