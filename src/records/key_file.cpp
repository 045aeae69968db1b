#include "records/key_file.h"

#include "platform/json/reader.h"
#include "platform/json/writer.h"

namespace kestrune::records {

std::string KeyFile::serialize() const {
    platform::json::Value object = platform::json::Value::object();
    object.set("algorithm", algorithm);
    object.set("public_key", public_key);
    object.set("secret_key", secret_key);
    return platform::json::render_pretty(object);
}

Result<KeyFile> KeyFile::deserialize(std::string_view bytes) {
    KeyFile key;
    const platform::json::Field fields[] = {
        platform::json::field("algorithm", key.algorithm),
        platform::json::field("public_key", key.public_key),
        platform::json::field("secret_key", key.secret_key),
    };
    platform::json::Reader reader(bytes);
    TRY(reader.read_struct("KeyFile", fields));
    TRY(reader.finish());
    return key;
}

} // namespace kestrune::records
