#pragma once

#include "db/password_store.h"

#include <QMap>

namespace qh::test {

// A keyring in memory, by keyringKey; brokenReason set: every call fails with it, as a keyring
// that cannot be reached does.
class MemoryPasswordStore : public PasswordStore {
public:
    Result keep(const ServerAddress& address, const QString& password) override {
        ++calls;
        if (!brokenReason.isEmpty())
            return Result::failure(brokenReason);
        kept.insert(address.keyringKey(), password);
        return Result::success();
    }
    Lookup read(const ServerAddress& address) override {
        ++calls;
        if (!brokenReason.isEmpty())
            return {Result::failure(brokenReason), std::nullopt};
        const auto found = kept.constFind(address.keyringKey());
        if (found == kept.constEnd())
            return {Result::success(), std::nullopt};
        return {Result::success(), *found};
    }
    Result forget(const ServerAddress& address) override {
        ++calls;
        if (!brokenReason.isEmpty())
            return Result::failure(brokenReason);
        kept.remove(address.keyringKey());
        return Result::success();
    }

    QMap<QString, QString> kept;
    QString brokenReason;
    int calls = 0;
};

} // namespace qh::test
