#pragma once

#include <array>
#include <string>
#include <string_view>

#include "formats/json/value.h"
#include "formats/json/writer.h"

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

    // The six members under their JSON names, in declaration order.
    std::array<formats::json::TextMember, 6> members() const {
        return {{{"algorithm", algorithm},
                 {"control_flow", control_flow},
                 {"data_representation", data_representation},
                 {"validation", validation},
                 {"engineering_priority", engineering_priority},
                 {"dependency_policy", dependency_policy}}};
    }

    // The brief as a JSON object with its members in declaration order, for the generation log,
    // whose compact writer sorts them.
    formats::json::Value serialize() const {
        formats::json::Value object = formats::json::Value::object();
        for (const formats::json::TextMember& member : members()) {
            object.set(std::string(member.key), member.text);
        }
        return object;
    }

    // The brief as a prompt shows it: pretty JSON with its members in declaration order.
    std::string pretty_document() const { return formats::json::render_pretty_text_object(members()); }

    friend bool operator==(const DiversityBrief&, const DiversityBrief&) = default;
};

} // namespace kestrune::records
