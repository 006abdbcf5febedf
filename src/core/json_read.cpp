#include "core/json_read.h"

#include <charconv>
#include <cmath>
#include <unordered_set>
#include <utility>

namespace orv {

namespace {

// Builds the value while enforcing what nlohmann's own DOM parser does not:
// duplicate keys (after unescaping) and a nesting limit.
class StrictSax {
public:
    using number_integer_t = Json::number_integer_t;
    using number_unsigned_t = Json::number_unsigned_t;
    using number_float_t = Json::number_float_t;
    using string_t = Json::string_t;
    using binary_t = Json::binary_t;

    StrictSax(const JsonReadOptions& o, JsonReadResult& r) : opt_(o), res_(r) {}

    bool null() { return put(Json(nullptr)); }
    bool boolean(bool v) { return put(Json(v)); }
    bool number_integer(number_integer_t v) { return put(Json(v)); }
    bool number_unsigned(number_unsigned_t v) { return put(Json(v)); }
    bool number_float(number_float_t v, const string_t&) { return put(Json(v)); }
    bool string(string_t& v) { return put(Json(std::move(v))); }
    bool binary(binary_t&) { return fail("binary value"); }

    bool start_object(std::size_t) { return open(Json::object(), true); }
    bool end_object() { return close(); }
    bool start_array(std::size_t) { return open(Json::array(), false); }
    bool end_array() { return close(); }

    bool key(string_t& k) {
        Frame& f = stack_.back();
        if (!f.keys.insert(k).second) {
            const bool top = stack_.size() == 1;
            const DuplicateKeys policy = top ? opt_.top_level : opt_.nested;
            if (policy == DuplicateKeys::reject) {
                res_.duplicate_key = k;
                return fail("duplicate key `" + k + "`");
            }
            if (top) res_.top_level_duplicates.push_back(k);
        }
        f.pending_key = std::move(k);
        return true;
    }

    bool parse_error(std::size_t position, const std::string&, const nlohmann::detail::exception& ex) {
        std::string_view what = ex.what();
        // Drop nlohmann's "[json.exception.parse_error.101] " tag.
        if (!what.empty() && what.front() == '[') {
            auto end = what.find("] ");
            if (end != std::string_view::npos) what.remove_prefix(end + 2);
        }
        res_.error = std::string(what);
        res_.error_offset = position;
        return false;
    }

    Json root;

private:
    struct Frame {
        Json* container;
        bool is_object;
        std::unordered_set<std::string> keys;
        std::string pending_key;
    };

    bool fail(std::string message) {
        if (res_.error.empty()) res_.error = std::move(message);
        return false;
    }

    // Places a value in the open container (or as the root); returns where it went.
    Json* place(Json&& v) {
        if (stack_.empty()) {
            root = std::move(v);
            return &root;
        }
        Frame& f = stack_.back();
        if (f.is_object) {
            // operator[] reuses the slot of an earlier equal key (keep_last).
            Json& slot = (*f.container)[f.pending_key];
            slot = std::move(v);
            return &slot;
        }
        f.container->push_back(std::move(v));
        return &f.container->back();
    }

    bool put(Json&& v) {
        place(std::move(v));
        return true;
    }

    bool open(Json&& empty, bool is_object) {
        if (stack_.size() >= opt_.max_depth) return fail("nesting too deep");
        // Pointers into open containers stay valid: a container only grows at
        // its end while its last child is closed.
        Json* c = place(std::move(empty));
        stack_.push_back(Frame{c, is_object, {}, {}});
        return true;
    }

    bool close() {
        stack_.pop_back();
        return true;
    }

    const JsonReadOptions& opt_;
    JsonReadResult& res_;
    std::vector<Frame> stack_;
};

}  // namespace

JsonReadResult read_json_strict(std::string_view text, const JsonReadOptions& options) {
    JsonReadResult res;
    // nlohmann skips a leading byte-order mark silently; we refuse it.
    if (text.starts_with("\xEF\xBB\xBF")) {
        res.error = "byte-order mark";
        return res;
    }
    // nlohmann takes a NUL byte for the end of the input; raw NUL is never valid
    // JSON, so refuse it before it can hide trailing text.
    if (const auto nul = text.find('\0'); nul != std::string_view::npos) {
        res.error = "unexpected NUL byte";
        res.error_offset = nul;
        return res;
    }
    StrictSax sax(options, res);
    const char* first = text.data();
    const char* last = text.data() + text.size();
    // strict = true: only white space (space, tab, LF, CR) may follow the value.
    const bool ok = Json::sax_parse(first, last, &sax, nlohmann::detail::input_format_t::json, true, false);
    if (!ok) {
        if (res.error.empty()) res.error = "invalid JSON";
        res.value = Json();
        return res;
    }
    res.ok = true;
    res.value = std::move(sax.root);
    return res;
}

bool as_bool(const Json& v, bool& out) {
    if (!v.is_boolean()) return false;
    out = v.get<bool>();
    return true;
}

bool as_string(const Json& v, std::string& out) {
    if (!v.is_string()) return false;
    out = v.get_ref<const std::string&>();
    return true;
}

bool as_u64(const Json& v, std::uint64_t& out) {
    if (v.is_number_unsigned()) {
        out = v.get<std::uint64_t>();
        return true;
    }
    if (v.is_number_integer()) {  // nlohmann keeps non-negative literals unsigned, but be safe
        const auto i = v.get<std::int64_t>();
        if (i < 0) return false;
        out = static_cast<std::uint64_t>(i);
        return true;
    }
    return false;
}

bool as_i64(const Json& v, std::int64_t& out) {
    if (v.is_number_unsigned()) {
        const auto u = v.get<std::uint64_t>();
        if (u > static_cast<std::uint64_t>(INT64_MAX)) return false;
        out = static_cast<std::int64_t>(u);
        return true;
    }
    if (v.is_number_integer()) {
        out = v.get<std::int64_t>();
        return true;
    }
    return false;
}

const Json* find_key(const Json& object, std::string_view key) {
    if (!object.is_object()) return nullptr;
    auto it = object.find(std::string(key));
    return it == object.end() ? nullptr : &*it;
}

namespace {

template <typename T>
Field get_field(const Json& object, std::string_view key, T& out, bool (*as)(const Json&, T&)) {
    const Json* v = find_key(object, key);
    if (!v) return Field::missing;
    return as(*v, out) ? Field::ok : Field::wrong_type;
}

}  // namespace

Field get_bool(const Json& object, std::string_view key, bool& out) {
    return get_field(object, key, out, as_bool);
}
Field get_string(const Json& object, std::string_view key, std::string& out) {
    return get_field(object, key, out, as_string);
}
Field get_u64(const Json& object, std::string_view key, std::uint64_t& out) {
    return get_field(object, key, out, as_u64);
}
Field get_i64(const Json& object, std::string_view key, std::int64_t& out) {
    return get_field(object, key, out, as_i64);
}

std::string describe_json_value(const Json& v) {
    switch (v.type()) {
        case Json::value_t::null:
        case Json::value_t::discarded:
            return "null";
        case Json::value_t::boolean:
            return v.get<bool>() ? "boolean `true`" : "boolean `false`";
        case Json::value_t::number_integer:
            return "integer `" + std::to_string(v.get<std::int64_t>()) + "`";
        case Json::value_t::number_unsigned:
            return "integer `" + std::to_string(v.get<std::uint64_t>()) + "`";
        case Json::value_t::number_float: {
            const double d = v.get<double>();
            std::string s;
            if (std::isfinite(d)) {
                char buf[400];  // plain decimal of any double fits
                auto r = std::to_chars(buf, buf + sizeof buf, d, std::chars_format::fixed);
                s.assign(buf, r.ptr);
                if (s.find('.') == std::string::npos) s += ".0";
            } else {
                s = std::isnan(d) ? "NaN" : (d > 0 ? "inf" : "-inf");
            }
            return "floating point `" + s + "`";
        }
        case Json::value_t::string: {
            static constexpr char hex[] = "0123456789abcdef";
            std::string s = "string \"";
            for (unsigned char c : v.get_ref<const std::string&>()) {
                switch (c) {
                    case '"': s += "\\\""; break;
                    case '\\': s += "\\\\"; break;
                    case '\t': s += "\\t"; break;
                    case '\r': s += "\\r"; break;
                    case '\n': s += "\\n"; break;
                    case '\0': s += "\\0"; break;
                    default:
                        if (c < 0x20 || c == 0x7F) {
                            s += "\\u{";
                            if (c >> 4) s.push_back(hex[c >> 4]);
                            s.push_back(hex[c & 0xF]);
                            s += "}";
                        } else {
                            s.push_back(static_cast<char>(c));
                        }
                }
            }
            s += "\"";
            return s;
        }
        case Json::value_t::array:
            return "sequence";
        case Json::value_t::object:
            return "map";
        case Json::value_t::binary:
            return "byte array";
    }
    return "value";
}

}  // namespace orv
