#pragma once

#include <string_view>

#include "formats/json/value.h"

namespace kestrune::records {

// The six design directions given to one implementation candidate. Each field points into a
// constant phrase table that lives for the whole process, so a brief owns nothing and is copied
// freely.
struct DiversityBrief {
    std::string_view algorithm;
    std::string_view control_flow;
    std::string_view data_representation;
    std::string_view validation;
    std::string_view engineering_priority;
    std::string_view dependency_policy;

    // The brief as a JSON object with its members in declaration order; the compact writer of
    // the generation log sorts them, the pretty writer of a prompt keeps this order.
    formats::json::Value serialize() const {
        formats::json::Value object = formats::json::Value::object();
        object.set("algorithm", algorithm);
        object.set("control_flow", control_flow);
        object.set("data_representation", data_representation);
        object.set("validation", validation);
        object.set("engineering_priority", engineering_priority);
        object.set("dependency_policy", dependency_policy);
        return object;
    }

    friend bool operator==(const DiversityBrief&, const DiversityBrief&) = default;
};

} // namespace kestrune::records
