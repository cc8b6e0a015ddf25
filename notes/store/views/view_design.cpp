#include "notes/store/views/view_design.h"
#include "notes/core/fail.h"

#include <nlohmann/json.hpp>

namespace notes::store {

int ViewDesign::KeyColumn() const {
    for (std::size_t i = 0; i < columns.size(); ++i) {
        if (columns[i].sort != SortOrder::None) {
            return static_cast<int>(i);
        }
    }
    return -1;
}

bool ViewDesign::Descending() const {
    const int key = KeyColumn();
    return key >= 0 && columns[key].sort == SortOrder::Descending;
}

namespace {

bool GetString(const nlohmann::json& object, const char* field, const std::string& where,
               std::string* out, std::string* error) {
    auto it = object.find(field);
    if (it == object.end()) {
        return true;
    }
    if (!it->is_string()) {
        return Fail(error, where + "." + field + ": must be a string");
    }
    *out = it->get<std::string>();
    return true;
}

}  // namespace

bool ParseViewDesign(std::string_view text, ViewDesign* design, std::string* error) {
    nlohmann::json json = nlohmann::json::parse(text, nullptr, false);
    if (json.is_discarded() || !json.is_object()) {
        return Fail(error, "view design: not a JSON object");
    }
    for (const auto& [key, value] : json.items()) {
        if (key != "selection" && key != "columns" && key != "name") {
            return Fail(error, "view design: unknown field \"" + key + "\"");
        }
    }
    design->select_all = false;
    design->forms.clear();
    design->selection_formula.clear();
    design->columns.clear();
    auto selection = json.find("selection");
    if (selection == json.end() || !selection->is_object()) {
        return Fail(error, "selection: must be an object with \"forms\", \"formula\" or \"all\"");
    }
    int kinds = 0;
    for (const auto& [key, value] : selection->items()) {
        if (key == "all") {
            if (!value.is_boolean()) {
                return Fail(error, "selection.all: must be true or false");
            }
            design->select_all = value.get<bool>();
            ++kinds;
        } else if (key == "forms") {
            if (!value.is_array()) {
                return Fail(error, "selection.forms: must be an array of strings");
            }
            for (std::size_t i = 0; i < value.size(); ++i) {
                if (!value[i].is_string()) {
                    return Fail(error,
                                "selection.forms[" + std::to_string(i) + "]: must be a string");
                }
                design->forms.push_back(value[i].get<std::string>());
            }
            ++kinds;
        } else if (key == "formula") {
            if (!value.is_string()) {
                return Fail(error, "selection.formula: must be a string");
            }
            design->selection_formula = value.get<std::string>();
            ++kinds;
        } else {
            return Fail(error, "selection: unknown field \"" + key + "\"");
        }
    }
    if (kinds != 1) {
        return Fail(error, "selection: give exactly one of \"forms\", \"formula\", \"all\"");
    }
    auto columns = json.find("columns");
    if (columns == json.end()) {
        return true;
    }
    if (!columns->is_array() || columns->size() > kMaxColumns) {
        return Fail(error, "columns: must be an array of at most " + std::to_string(kMaxColumns) +
                               " columns");
    }
    for (std::size_t i = 0; i < columns->size(); ++i) {
        const auto& c = (*columns)[i];
        const std::string where = "columns[" + std::to_string(i) + "]";
        if (!c.is_object()) {
            return Fail(error, where + ": must be an object");
        }
        for (const auto& [key, value] : c.items()) {
            if (key != "title" && key != "item" && key != "formula" && key != "sort" &&
                key != "multi") {
                return Fail(error, where + ": unknown field \"" + key + "\"");
            }
        }
        ViewColumn column;
        std::string sort;
        if (!GetString(c, "title", where, &column.title, error) ||
            !GetString(c, "item", where, &column.item, error) ||
            !GetString(c, "formula", where, &column.formula, error) ||
            !GetString(c, "sort", where, &sort, error)) {
            return false;
        }
        if (auto multi = c.find("multi"); multi != c.end()) {
            if (!multi->is_boolean()) {
                return Fail(error, where + ".multi: must be true or false");
            }
            column.multi = multi->get<bool>();
        }
        if (column.item.empty() == column.formula.empty()) {
            return Fail(error, where + ": give exactly one of \"item\" and \"formula\"");
        }
        if (sort.empty() || sort == "none") {
            column.sort = SortOrder::None;
        } else if (sort == "ascending") {
            column.sort = SortOrder::Ascending;
        } else if (sort == "descending") {
            column.sort = SortOrder::Descending;
        } else {
            return Fail(error, where + ".sort: must be \"ascending\", \"descending\" or \"none\"");
        }
        design->columns.push_back(std::move(column));
    }
    return true;
}

std::string SerializeViewDesign(const ViewDesign& design) {
    nlohmann::ordered_json json;
    nlohmann::ordered_json selection = nlohmann::ordered_json::object();
    if (design.select_all) {
        selection["all"] = true;
    } else if (!design.selection_formula.empty()) {
        selection["formula"] = design.selection_formula;
    } else {
        selection["forms"] = design.forms;
    }
    json["selection"] = selection;
    nlohmann::ordered_json columns = nlohmann::ordered_json::array();
    for (const ViewColumn& c : design.columns) {
        nlohmann::ordered_json column;
        if (!c.title.empty()) {
            column["title"] = c.title;
        }
        if (!c.item.empty()) {
            column["item"] = c.item;
        } else {
            column["formula"] = c.formula;
        }
        if (c.sort != SortOrder::None) {
            column["sort"] = c.sort == SortOrder::Ascending ? "ascending" : "descending";
        }
        if (c.multi) {
            column["multi"] = true;
        }
        columns.push_back(column);
    }
    json["columns"] = columns;
    return json.dump();
}

}  // namespace notes::store
