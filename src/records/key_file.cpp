#include "records/key_file.h"

#include "formats/json/reader.h"
#include "formats/json/writer.h"

namespace kestrune::records {

std::string KeyFile::serialize() const {
    formats::json::Value object = formats::json::Value::object();
    object.set("algorithm", algorithm);
    object.set("public_key", public_key);
    object.set("secret_key", secret_key);
    return formats::json::render_pretty(object);
}

Result<KeyFile> KeyFile::deserialize(std::string_view bytes) {
    KeyFile key;
    const formats::json::Field fields[] = {
        formats::json::field("algorithm", key.algorithm),
        formats::json::field("public_key", key.public_key),
        formats::json::field("secret_key", key.secret_key),
    };
    formats::json::Reader reader(bytes);
    TRY(reader.read_struct("KeyFile", fields));
    TRY(reader.finish());
    return key;
}

} // namespace kestrune::records
