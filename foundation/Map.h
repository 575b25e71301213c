#pragma once

// Ordered map with its own lock. Every operation holds the lock for its whole duration and
// values are copied out under it, so a caller keeps its own reference (e.g. a shared_ptr)
// after the lock is released. forEach runs its callback under the lock: the callback must
// not wait for another thread that uses the same map.

#include <functional>
#include <map>
#include <utility>

#include "CriticalSection.h"

namespace comn {

template <typename K, typename V>
class Map {
public:
    Map() = default;
    Map(const Map&) = delete;
    Map& operator=(const Map&) = delete;
    ~Map() { clear(); }

    // True, with the value copied into out, when the key is present.
    bool find(const K& key, V& out) const
    {
        AutoLock lock(m_cs);
        auto it = m_map.find(key);
        if (it == m_map.end())
            return false;
        out = it->second;
        return true;
    }

    bool contains(const K& key) const
    {
        AutoLock lock(m_cs);
        return m_map.find(key) != m_map.end();
    }

    // Inserts or replaces; answers the previous value (default-constructed for a new key).
    V put(const K& key, const V& value)
    {
        AutoLock lock(m_cs);
        auto it = m_map.find(key);
        if (it == m_map.end()) {
            m_map.emplace(key, value);
            return V();
        }
        V previous = it->second;
        it->second = value;
        return previous;
    }

    // True, with the value moved into out and the entry erased, when the key is present;
    // out is untouched otherwise.
    bool remove(const K& key, V& out)
    {
        AutoLock lock(m_cs);
        auto it = m_map.find(key);
        if (it == m_map.end())
            return false;
        out = std::move(it->second);
        m_map.erase(it);
        return true;
    }

    // Takes the first entry out; false when the map is empty.
    bool takeFirst(K& key, V& value)
    {
        AutoLock lock(m_cs);
        if (m_map.empty())
            return false;
        auto it = m_map.begin();
        key = it->first;
        value = std::move(it->second);
        m_map.erase(it);
        return true;
    }

    // Calls fn(key, value) for every entry in key order, under the lock.
    void forEach(const std::function<void(const K&, V&)>& fn)
    {
        AutoLock lock(m_cs);
        for (auto& entry : m_map)
            fn(entry.first, entry.second);
    }

    void clear()
    {
        // Values are destroyed outside the lock: a value's destructor may come back here.
        std::map<K, V> dropped;
        {
            AutoLock lock(m_cs);
            dropped.swap(m_map);
        }
    }

    size_t size() const
    {
        AutoLock lock(m_cs);
        return m_map.size();
    }

    bool empty() const
    {
        AutoLock lock(m_cs);
        return m_map.empty();
    }

private:
    mutable CriticalSection m_cs;
    std::map<K, V> m_map;
};

}  // namespace comn
