// Shaders and pipelines: the GLSL prelude, SPIR-V reflection, libraries compiled with glslang or taken
// from the precompiled table, the pipeline cache, and the layouts and pipelines the reflection gives.
#include "Platform/GPU/Shaders.hpp"

#include <algorithm>
#include <mutex>
#include <cctype>
#include <unordered_map>


#include "Platform/GPU/Device.hpp"

namespace plat::gpu {

// ---------------------------------------------------------------- GLSL compilation

std::string_view shaderPrelude() {
    // Built once, on the first call; the returned view points into this static string, so it stays
    // valid for the life of the program.
    static const std::string prelude = [] {
        std::string p;
        p += "#extension GL_EXT_shader_explicit_arithmetic_types_float16 : enable\n";
        p += "#extension GL_EXT_shader_16bit_storage : enable\n";
        // Turns a per-kind slot index into a Vulkan binding number. The bases come from the same
        // C++ constants the rest of the layer can use, so shader text need not repeat the numbers
        // and follows them when they change.
        p += "#define BUFFER_SLOT(i) (" + std::to_string(kBufferBindingBase) + " + (i))\n";
        p += "#define FRAGMENT_BUFFER_SLOT(i) (" + std::to_string(kFragmentBufferBindingBase) + " + (i))\n";
        p += "#define TEXTURE_SLOT(i) (" + std::to_string(kTextureBindingBase) + " + (i))\n";
        p += "#define SAMPLER_SLOT(i) (" + std::to_string(kSamplerBindingBase) + " + (i))\n";
        // One source serves both stages of a render pipeline: a block both read sits in each stage's own
        // buffer range, and the values passed between them are outputs of one and inputs of the other.
        p += R"GLSL(
#ifdef VELLAM_STAGE_FRAGMENT
#define STAGE_BUFFER_SLOT(i) FRAGMENT_BUFFER_SLOT(i)
#define VARYING in
#else
#define STAGE_BUFFER_SLOT(i) BUFFER_SLOT(i)
#define VARYING out
#endif
)GLSL";
        // Metal semantics that GLSL lacks or defines differently.
        p += R"GLSL(
float saturate(float x) { return clamp(x, 0.0, 1.0); }
vec2 saturate(vec2 x) { return clamp(x, 0.0, 1.0); }
vec3 saturate(vec3 x) { return clamp(x, 0.0, 1.0); }
vec4 saturate(vec4 x) { return clamp(x, 0.0, 1.0); }
// smoothstep that is also defined for e0 > e1 (GLSL leaves that undefined).
float sstep(float e0, float e1, float x) { float t = saturate((x - e0) / (e1 - e0)); return t * t * (3.0 - 2.0 * t); }
// Metal's fmod keeps the dividend's sign; GLSL's mod floors. GPU division may miss by an ulp, which
// at an exact multiple would give y instead of 0: the remainder is brought back into (-|y|, |y|)
// with the dividend's sign, as a correctly rounded fmod gives it.
float mtl_fmod(float x, float y) {
    float r = x - y * trunc(x / y);
    float m = abs(y);
    if (abs(r) >= m) r -= sign(r) * m;
    if (r != 0.0 && sign(r) != sign(x)) r += sign(x) * m;
    return r;
}
vec2 mtl_fmod(vec2 x, vec2 y) { return vec2(mtl_fmod(x.x, y.x), mtl_fmod(x.y, y.y)); }
vec2 mtl_fmod(vec2 x, float y) { return vec2(mtl_fmod(x.x, y), mtl_fmod(x.y, y)); }
vec3 mtl_fmod(vec3 x, vec3 y) { return vec3(mtl_fmod(x.x, y.x), mtl_fmod(x.y, y.y), mtl_fmod(x.z, y.z)); }
// Rounded to nearest, halves away from zero (GLSL round may go to even).
float round_away(float x) { return sign(x) * floor(abs(x) + 0.5); }
vec2 round_away(vec2 x) { return sign(x) * floor(abs(x) + 0.5); }
vec3 round_away(vec3 x) { return sign(x) * floor(abs(x) + 0.5); }
)GLSL";
        return p;
    }();
    return prelude;
}

// ---------------------------------------------------------------- SPIR-V reflection

namespace {

// Opcode numbers as the SPIR-V specification fixes them. The enums are unscoped so that the names
// compare directly with raw instruction words.
enum : uint32_t {
    OpExecutionMode = 16, OpTypeImage = 25, OpTypeSampler = 26, OpTypeSampledImage = 27, OpTypeArray = 28,
    OpTypeRuntimeArray = 29, OpTypeStruct = 30, OpTypePointer = 32, OpConstant = 43, OpSpecConstant = 50,
    OpSpecConstantComposite = 51, OpVariable = 59, OpDecorate = 71, OpMemberDecorate = 72, OpExecutionModeId = 331,
};
enum : uint32_t {
    DecSpecId = 1, DecBlock = 2, DecBufferBlock = 3, DecBuiltIn = 11, DecNonWritable = 24, DecNonReadable = 25,
    DecBinding = 33, DecDescriptorSet = 34,
};
// Storage classes, found in the last fixed word of OpVariable. Of these, only push constants are
// told apart from descriptors; the other three can all hold bound resources.
enum : uint32_t { ScUniformConstant = 0, ScUniform = 2, ScPushConstant = 9, ScStorageBuffer = 12 };

// What was said about one id, whether it names a variable, a struct type or a constant. Several
// OpDecorate instructions may add to the same record. A binding or specId of -1 means the module
// gave none, while an absent descriptor set counts as set 0.
struct Decorations {
    int64_t binding = -1, set = 0, specId = -1;
    bool block = false, bufferBlock = false, nonWritable = false, nonReadable = false, workgroupSize = false;
    bool allMembersNonWritable = true;
    bool anyMember = false;
};

// One OpVariable. `type` is the id of its pointer type, not of the resource itself; unwrapArrays
// follows the pointer.
struct SpirvVariable {
    uint32_t type, id, storage;
};

// What reflection needs of a module, gathered in one pass over its instructions.
struct SpirvTables {
    std::unordered_map<uint32_t, Decorations> dec;
    // The whole instruction is kept, first word included, so the indexes used below are the word
    // positions given in the SPIR-V specification.
    std::unordered_map<uint32_t, std::vector<uint32_t>> types;   // id -> instruction words
    // For a specialization constant this is its default value. A constant wider than 32 bits keeps
    // just its low word, which is enough for array lengths and workgroup sizes.
    std::unordered_map<uint32_t, uint32_t> constants;            // id -> first literal
    std::unordered_map<uint32_t, std::vector<uint32_t>> composites;
    // Gets one entry per OpMemberDecorate NonWritable, so the list's size can be compared with the
    // struct's member count.
    std::unordered_map<uint32_t, std::vector<uint32_t>> memberNonWritable;  // struct -> members
    std::vector<SpirvVariable> variables;
    // Holds when the module states no size, as vertex and fragment modules do not.
    std::array<uint32_t, 3> localSize{1, 1, 1};
    bool haveLocalSizeId = false;
    // Ids of constants, not sizes. resolveWorkgroupSize looks their values up after the scan, so
    // the order of instructions in the module does not matter.
    std::array<uint32_t, 3> localSizeIds{};
};

// The caller guarantees three words: opcode, target id, decoration. Decorations with an operand
// check for the fourth word themselves, and a truncated one leaves the default in place.
void readDecoration(std::span<const uint32_t> ins, Decorations& d) {
    const size_t count = ins.size();
    switch (ins[2]) {
        case DecBinding: if (count >= 4) d.binding = ins[3]; break;
        case DecDescriptorSet: if (count >= 4) d.set = ins[3]; break;
        case DecSpecId: if (count >= 4) d.specId = ins[3]; break;
        case DecBlock: d.block = true; break;
        case DecBufferBlock: d.bufferBlock = true; break;
        case DecNonWritable: d.nonWritable = true; break;
        case DecNonReadable: d.nonReadable = true; break;
        // Built-in 25 is WorkgroupSize: it marks a constant whose three parts are the workgroup
        // size, which resolveWorkgroupSize then reads.
        case DecBuiltIn: if (count >= 4 && ins[3] == 25) d.workgroupSize = true; break;
        default: break;
    }
}

// Nothing when an instruction's length runs past the end or is zero.
std::optional<SpirvTables> scanSpirv(std::span<const uint32_t> words) {
    SpirvTables tables;
    // Instructions start after the five-word module header. The caller has already checked that
    // those five words exist.
    size_t i = 5;
    while (i < words.size()) {
        // The high half of the first word is the instruction's length in words, itself included,
        // and the low half its opcode: 0x0004003B is four words of opcode 59, OpVariable.
        const uint32_t count = words[i] >> 16;
        const uint32_t op = words[i] & 0xffff;
        // A zero length would keep the loop at the same word forever, and a length past the end
        // would make the subspan invalid.
        if (count == 0 || i + count > words.size()) return std::nullopt;
        std::span<const uint32_t> ins = words.subspan(i, count);
        switch (op) {
            case OpDecorate:
                // Indexing creates the record on first sight of the id, and later decorations of
                // that id add to it.
                if (count >= 3) readDecoration(ins, tables.dec[ins[1]]);
                break;
            case OpMemberDecorate:
                // The words are opcode, struct id, member index, decoration. Other member
                // decorations, such as offsets, play no part in the reflection.
                if (count >= 4 && ins[3] == DecNonWritable) tables.memberNonWritable[ins[1]].push_back(ins[2]);
                break;
            case OpTypeImage: case OpTypeSampler: case OpTypeSampledImage: case OpTypeArray:
            case OpTypeRuntimeArray: case OpTypeStruct: case OpTypePointer:
                // Type instructions carry their own id in word 1. Constants and variables have a
                // result type there and their id in word 2, hence the different keys below.
                if (count >= 2) tables.types[ins[1]] = std::vector<uint32_t>(ins.begin(), ins.end());
                break;
            case OpConstant: case OpSpecConstant:
                if (count >= 4) tables.constants[ins[2]] = ins[3];
                break;
            case OpSpecConstantComposite:
                // Skips opcode, result type and result id; what remains are the ids of the parts.
                // With exactly three words the list is empty.
                if (count >= 3) tables.composites[ins[2]] = std::vector<uint32_t>(ins.begin() + 3, ins.end());
                break;
            case OpVariable:
                // OpVariable lists the pointer type first, then the variable's id, then its
                // storage class. An optional initializer after them is ignored.
                if (count >= 4) tables.variables.push_back({ins[1], ins[2], ins[3]});
                break;
            case OpExecutionMode:
                // Mode 17 is LocalSize, which carries the three sizes as literals.
                if (count >= 6 && ins[2] == 17) tables.localSize = {ins[3], ins[4], ins[5]};
                break;
            case OpExecutionModeId:
                // Mode 38 is LocalSizeId, which carries ids of constants in place of literals, so
                // the values have to be looked up later.
                if (count >= 6 && ins[2] == 38) {
                    tables.haveLocalSizeId = true;
                    tables.localSizeIds = {ins[3], ins[4], ins[5]};
                }
                break;
            default: break;
        }
        i += count;
    }
    return tables;
}

// Workgroup size given by specialization constants (local_size_x_id and friends).
void resolveWorkgroupSize(const SpirvTables& tables, ShaderReflection& out) {
    // The literal size is the starting point. LocalSizeId and then a WorkgroupSize constant
    // overwrite it, in that order, because SPIR-V gives the WorkgroupSize built-in precedence over
    // the execution mode.
    out.localSize = tables.localSize;
    // Handles one dimension. A constant with a SpecId records that id, so a pipeline can override
    // the size; a plain constant just sets the size. For local_size_x_id = 3 with a default of 8,
    // localSizeSpecIds[0] becomes 3 and localSize[0] becomes 8.
    auto specOf = [&](uint32_t id, int dim) {
        auto d = tables.dec.find(id);
        if (d != tables.dec.end() && d->second.specId >= 0) {
            out.localSizeSpecIds[dim] = static_cast<int32_t>(d->second.specId);
        }
        auto c = tables.constants.find(id);
        if (c != tables.constants.end()) out.localSize[dim] = c->second;
    };
    if (tables.haveLocalSizeId) {
        for (int dim = 0; dim < 3; ++dim) specOf(tables.localSizeIds[dim], dim);
    }
    // A module may hold other specialization composites, so the WorkgroupSize decoration and the
    // three parts together pick out the right one.
    for (const auto& [id, parts] : tables.composites) {
        auto d = tables.dec.find(id);
        if (d != tables.dec.end() && d->second.workgroupSize && parts.size() == 3) {
            for (int dim = 0; dim < 3; ++dim) specOf(parts[dim], dim);
        }
    }
}

// The type behind a variable's pointer with its arrays unwrapped (their lengths multiplied into
// `count`); nothing for a type the module does not declare or an unsized array.
std::optional<uint32_t> unwrapArrays(const SpirvTables& tables, uint32_t pointerType, uint32_t& count) {
    // Word 3 of OpTypePointer is the type pointed to; word 2 is the storage class, which the
    // variable repeats.
    auto ptr = tables.types.find(pointerType);
    if (ptr == tables.types.end() || ptr->second.size() < 4) return std::nullopt;
    uint32_t pointee = ptr->second[3];
    for (;;) {
        auto t = tables.types.find(pointee);
        if (t == tables.types.end()) return std::nullopt;
        const uint32_t op = t->second[0] & 0xffff;
        // OpTypeArray holds the element type in word 2 and the id of its length constant in word
        // 3. Nested arrays go round the loop again: an array of 2 arrays of 3 textures multiplies
        // `count` by 2 and then by 3, giving 6 descriptors.
        if (op == OpTypeArray && t->second.size() >= 4) {
            auto len = tables.constants.find(t->second[3]);
            // `count` is multiplied rather than set, so it must hold 1 on entry for the result to
            // be the number of elements. A length without a recorded constant leaves it as it is;
            // a specialization constant contributes its default.
            count *= len != tables.constants.end() ? len->second : 1;
            pointee = t->second[2];
            continue;
        }
        if (op == OpTypeRuntimeArray) return std::nullopt;  // unsized descriptor arrays are not used
        return pointee;
    }
}

// The descriptor type and access of a resource of type `typeId`; false for a type no descriptor holds.
bool describeResource(const SpirvTables& tables, uint32_t typeId, uint32_t storage, const Decorations& dv,
                      BindingInfo& info) {
    // The lookup cannot throw for an id from unwrapArrays, which returns an id only after finding
    // it in this table.
    const auto& t = tables.types.at(typeId);
    const uint32_t op = t[0] & 0xffff;
    if (op == OpTypeImage && t.size() >= 9) {
        // Word 7 of OpTypeImage is its Sampled operand: 2 means the image is read and written
        // without a sampler, which is a storage image in Vulkan.
        info.type = t[7] == 2 ? VK_DESCRIPTOR_TYPE_STORAGE_IMAGE : VK_DESCRIPTOR_TYPE_SAMPLED_IMAGE;
        // Images take their access from the variable's decorations: GLSL's readonly becomes
        // NonWritable and writeonly becomes NonReadable.
        info.readOnly = dv.nonWritable;
        info.writeOnly = dv.nonReadable;
    } else if (op == OpTypeSampler) {
        info.type = VK_DESCRIPTOR_TYPE_SAMPLER;
    } else if (op == OpTypeSampledImage) {
        info.type = VK_DESCRIPTOR_TYPE_COMBINED_IMAGE_SAMPLER;
    } else if (op == OpTypeStruct) {
        const auto sd = tables.dec.find(typeId);
        const bool bufferBlock = sd != tables.dec.end() && sd->second.bufferBlock;
        // SPIR-V has two spellings of a storage buffer: the StorageBuffer storage class, and the
        // older Uniform class with a BufferBlock struct. A Uniform struct without BufferBlock is a
        // uniform buffer.
        const bool storageBuffer = storage == ScStorageBuffer || bufferBlock;
        info.type = storageBuffer ? VK_DESCRIPTOR_TYPE_STORAGE_BUFFER : VK_DESCRIPTOR_TYPE_UNIFORM_BUFFER;
        // The first two words are the opcode and the struct's id; each word after them is one
        // member's type.
        const size_t members = t.size() - 2;
        const auto nw = tables.memberNonWritable.find(typeId);
        const size_t nonWritableMembers = nw == tables.memberNonWritable.end() ? 0 : nw->second.size();
        // The access may be declared on the variable or member by member, so both are looked at. A
        // struct of three members counts as read-only with three NonWritable entries but not with
        // two, since the third could still be written. An empty struct does not qualify through
        // its members.
        info.readOnly = !storageBuffer || dv.nonWritable || (members > 0 && nonWritableMembers >= members);
    } else {
        return false;
    }
    return true;
}

// Adds one variable's binding (or the push-constant block) to `out`; false when the module uses
// what the layer cannot bind.
bool reflectVariable(const SpirvTables& tables, const SpirvVariable& variable, VkShaderStageFlags stageBit,
                     ShaderReflection& out) {
    if (variable.storage == ScPushConstant) {
        // Serves as a flag rather than a size: PipelineLayout::create only asks whether it is
        // above zero.
        out.pushConstantBytes = 1;  // sized by the device's limit when the layout is made
        return true;
    }
    // Stage inputs and outputs, private and workgroup variables need no descriptor, so they are
    // passed over as a success and do not reject the module.
    if (variable.storage != ScUniformConstant && variable.storage != ScUniform &&
        variable.storage != ScStorageBuffer) {
        return true;
    }
    auto d = tables.dec.find(variable.id);
    // A variable without a binding number is left out of the layout and is not an error.
    if (d == tables.dec.end() || d->second.binding < 0) return true;
    if (d->second.set != 0) return false;  // one push-descriptor set only
    BindingInfo info;
    info.stages = stageBit;
    const auto resourceType = unwrapArrays(tables, variable.type, info.count);
    // The order matters: the type is dereferenced only once unwrapArrays has succeeded. A failure
    // here makes reflectSpirv reject the whole module.
    if (!resourceType || !describeResource(tables, *resourceType, variable.storage, d->second, info)) return false;
    // The key is the final binding number, with any slot base from the prelude macros already
    // added by the shader compiler.
    out.bindings[static_cast<uint32_t>(d->second.binding)] = info;
    return true;
}

}  // namespace

// Works in two steps, because decorations, types and constants are referred to by id: first the
// tables for the whole module, then the workgroup size and the variables from them. Any variable
// that cannot be bound gives nothing rather than a partial reflection.
std::optional<ShaderReflection> reflectSpirv(std::span<const uint32_t> words, ShaderStage stage) {
    // The first word is SPIR-V's magic number. Comparing it as a native word also refuses a module
    // stored in the opposite byte order.
    if (words.size() < 5 || words[0] != 0x07230203u) return std::nullopt;
    const auto tables = scanSpirv(words);
    if (!tables) return std::nullopt;
    ShaderReflection out;
    resolveWorkgroupSize(*tables, out);
    const VkShaderStageFlags stageBit = stage == ShaderStage::vertex     ? VK_SHADER_STAGE_VERTEX_BIT
                                        : stage == ShaderStage::fragment ? VK_SHADER_STAGE_FRAGMENT_BIT
                                                                         : VK_SHADER_STAGE_COMPUTE_BIT;
    for (const auto& variable : tables->variables) {
        if (!reflectVariable(*tables, variable, stageBit, out)) return std::nullopt;
    }
    return out;
}

// ---------------------------------------------------------------- Library

Function::Function(std::string name, ShaderStage stage, std::vector<uint32_t> spirv, ShaderReflection reflection)
    : name_(std::move(name)), stage_(stage), spirv_(std::move(spirv)), reflection_(std::move(reflection)) {}

// Takes over the map. The functions are shared, so one handed out by newFunction can outlive its
// library.
Library::Library(std::map<std::string, std::shared_ptr<Function>> functions) : functions_(std::move(functions)) {}

// Hands out the stored function, not a copy: two calls with the same name give the same object. An
// unknown name gives nullptr.
std::shared_ptr<Function> Library::newFunction(std::string_view name) const {
    auto it = functions_.find(std::string(name));
    return it == functions_.end() ? nullptr : it->second;
}

// The names come out in sorted order, as the map keeps them, and not in the order of the source.
std::vector<std::string> Library::functionNames() const {
    std::vector<std::string> names;
    for (const auto& [name, f] : functions_) names.push_back(name);
    return names;
}

namespace {

// Where one entry point sits in the source, as character offsets. The end offsets are exclusive,
// so begin to nameEnd covers the qualifier, `void` and the name, and begin to end covers the whole
// function.
struct EntryDecl {
    std::string name;
    ShaderStage stage;
    size_t begin;      // start of the stage qualifier
    size_t nameEnd;    // just past the name
    size_t end;        // just past the closing brace of the body
};

// Positions outside comments, so braces and qualifiers inside comments are ignored.
std::vector<bool> codeMask(std::string_view s) {
    // One flag per character, so offsets into the text index the mask directly.
    std::vector<bool> code(s.size(), true);
    for (size_t i = 0; i < s.size(); ++i) {
        if (s[i] == '/' && i + 1 < s.size() && s[i + 1] == '/') {
            while (i < s.size() && s[i] != '\n') code[i++] = false;
        } else if (s[i] == '/' && i + 1 < s.size() && s[i + 1] == '*') {
            // Runs from the opening slash to the star that closes the comment, or to the end of
            // the text when nothing closes it.
            size_t j = i;
            while (j < s.size() && !(s[j] == '*' && j + 1 < s.size() && s[j + 1] == '/')) code[j++] = false;
            // Masks the closing star and slash too; the bound matters for an unclosed comment,
            // where fewer than two characters are left.
            for (size_t k = j; k < std::min(j + 2, s.size()); ++k) code[k] = false;
            // Lands on the closing slash, and the loop's own increment moves past it, so that
            // slash cannot be taken for the start of another comment.
            i = j + 1;
        }
    }
    return code;
}

// The cast is needed because isalnum is undefined for negative values, which a plain char holding
// a non-ASCII byte may have.
bool isIdentChar(char c) { return std::isalnum(static_cast<unsigned char>(c)) || c == '_'; }

// Entry points: `kernel|vertex|fragment void name(` at the start of a declaration, outside comments.
std::vector<EntryDecl> scanEntries(std::string_view text) {
    const auto code = codeMask(text);
    std::vector<EntryDecl> out;
    // Skips white space but not comments, so a comment between the qualifier, `void`, the name and
    // the parenthesis keeps the declaration from being recognized.
    auto skipSpace = [&](size_t p) {
        while (p < text.size() && (text[p] == ' ' || text[p] == '\t' || text[p] == '\r' || text[p] == '\n')) ++p;
        return p;
    };
    auto word = [&](size_t p) {
        size_t e = p;
        while (e < text.size() && isIdentChar(text[e])) ++e;
        return text.substr(p, e - p);
    };
    for (size_t i = 0; i < text.size(); ++i) {
        // Looks only at the first character of a word, so `kernel` inside `my_kernel` is not taken
        // for a qualifier.
        if (!code[i] || !isIdentChar(text[i]) || (i > 0 && isIdentChar(text[i - 1]))) continue;
        const std::string_view kind = word(i);
        if (kind != "kernel" && kind != "vertex" && kind != "fragment") {
            // Jumps over the whole word. The loop's increment then also skips the character after
            // it, which cannot belong to an identifier.
            i += kind.size();
            continue;
        }
        // Only at the start of a declaration: after a line start, ';' or '}'.
        size_t back = i;
        while (back > 0 && (text[back - 1] == ' ' || text[back - 1] == '\t')) --back;
        // Indentation has been stepped over, so `back` is at the text's start or just after the
        // character that decides. `} kernel void f(` passes, while a `kernel` that follows another
        // word on its line does not.
        if (back > 0 && text[back - 1] != '\n' && text[back - 1] != ';' && text[back - 1] != '}') continue;
        size_t p = skipSpace(i + kind.size());
        // White space must follow the qualifier, and `void` is compared as a whole word, so
        // `voidish` does not match.
        if (p == i + kind.size() || word(p) != "void") continue;
        const size_t afterVoid = p + 4;
        p = skipSpace(afterVoid);
        if (p == afterVoid) continue;
        const std::string_view name = word(p);
        if (name.empty() || std::isdigit(static_cast<unsigned char>(name[0]))) continue;
        const size_t nameEnd = p + name.size();
        // The parenthesis makes this a function; white space before it is allowed.
        if (skipSpace(nameEnd) >= text.size() || text[skipSpace(nameEnd)] != '(') continue;
        EntryDecl e;
        e.name = std::string(name);
        e.stage = kind == "kernel" ? ShaderStage::compute : kind == "vertex" ? ShaderStage::vertex : ShaderStage::fragment;
        e.begin = i;
        e.nameEnd = nameEnd;
        // The search for the body starts after the name and passes over the parameter list. The
        // mask keeps a brace in a comment from being taken for the opening one.
        size_t pos = nameEnd;
        while (pos < text.size() && !(text[pos] == '{' && code[pos])) ++pos;
        int depth = 0;
        for (; pos < text.size(); ++pos) {
            if (!code[pos]) continue;
            if (text[pos] == '{') ++depth;
            // Nested blocks raise and lower the depth, so this stops at the brace that closes the
            // body: for `{ if (a) { } }` the depth goes 1, 2, 1, 0.
            if (text[pos] == '}' && --depth == 0) break;
        }
        // `pos` is on the closing brace, so one is added to get an exclusive end. When the braces
        // never balance, `pos` is already the text's size and the minimum keeps the end inside the
        // text.
        e.end = std::min(pos + 1, text.size());
        out.push_back(e);
        // Goes on after the body, so nothing inside a function is examined as a declaration.
        i = e.end;
    }
    return out;
}

}  // namespace

// When two entry points share a name, emplace keeps the stage of the first in the source.
std::map<std::string, ShaderStage> Library::findEntryPoints(std::string_view source) {
    std::map<std::string, ShaderStage> out;
    for (const auto& e : scanEntries(source)) out.emplace(e.name, e.stage);
    return out;
}

// Gives a compilable unit for one entry point: that function becomes `main`, the other entry
// points are blanked, and helpers, structs and declarations around them stay. A name that is not
// in the source leaves no `main` at all.
std::string Library::sourceForEntryPoint(std::string_view source, std::string_view name) {
    std::string text(source);
    const auto entries = scanEntries(source);
    // Work from the back so earlier positions stay valid.
    for (auto it = entries.rbegin(); it != entries.rend(); ++it) {
        if (it->name == name) {
            // Replaces the qualifier, `void` and the name in one go: `kernel void blur(` becomes
            // `void main(`. The parameter list and body are untouched.
            text.replace(it->begin, it->nameEnd - it->begin, "void main");
        } else {
            // Overwriting with spaces and keeping the line breaks leaves the line numbers of the
            // remaining code as they were, so compiler messages point to the right line of the
            // caller's source.
            for (size_t i = it->begin; i < it->end; ++i) {
                if (text[i] != '\n') text[i] = ' ';
            }
        }
    }
    return text;
}

std::vector<Library::EntrySource> Library::entrySources(std::string_view source) {
    std::vector<EntrySource> out;
    for (const auto& [name, stage] : findEntryPoints(source)) {
        // VELLAM_FUNCTION_<name> lets one source declare each function's own resources.
        out.push_back({name, stage, "#define VELLAM_FUNCTION_" + name + " 1\n#line 1\n" + sourceForEntryPoint(source, name)});
    }
    return out;
}

namespace {

struct PrecompiledTable {
    std::mutex mutex;
    // The spans do not own their words: whoever registers shaders must keep the words in place for
    // as long as they can be looked up.
    std::map<ShaderCompileKey, std::span<const uint32_t>> shaders;
};

// A function-local static is created on first use, so shaders can be registered from static
// initializers in other source files whatever order those run in.
PrecompiledTable& precompiledTable() {
    static PrecompiledTable table;
    return table;
}

}  // namespace

void registerPrecompiledShaders(std::span<const PrecompiledShader> shaders) {
    auto& table = precompiledTable();
    std::lock_guard lock(table.mutex);
    // A key registered again takes the newer words; earlier entries under other keys stay.
    for (const auto& s : shaders) table.shaders.insert_or_assign(s.key, s.spirv);
}

// An empty span means that no such shader is registered. The lock covers the lookup but not the
// later use of the words, which is why they must stay in place after registration.
std::span<const uint32_t> findPrecompiledShader(const ShaderCompileKey& key) {
    auto& table = precompiledTable();
    std::lock_guard lock(table.mutex);
    const auto it = table.shaders.find(key);
    return it == table.shaders.end() ? std::span<const uint32_t>() : it->second;
}

// All or nothing: the first entry point that fails to compile or reflect ends the call with
// nullptr, and the functions made so far are dropped. `errorLog` may be null; when given, it names
// the entry point that failed.
std::shared_ptr<Library> Device::newLibrary(std::string_view source, std::string* errorLog) {
    std::map<std::string, std::shared_ptr<Function>> functions;
    for (auto& entry : Library::entrySources(source)) {
        const auto& name = entry.name;
        const ShaderStage stage = entry.stage;
        std::vector<uint32_t> spirv;
        // A registered shader saves running the compiler. A miss is not an error and falls through
        // to compiling the same text.
        if (const auto built = findPrecompiledShader(shaderCompileKey(entry.text, stage)); !built.empty()) {
            // The words are copied because a Function owns its SPIR-V, while the table merely
            // refers to them.
            spirv.assign(built.begin(), built.end());
        } else {
            std::string log;
            spirv = compileGlsl(entry.text, stage, &log);
            // Empty output is how a failed compilation is recognized; the compiler's messages are
            // in `log`.
            if (spirv.empty()) {
                if (errorLog) *errorLog = name + ": " + log;
                return nullptr;
            }
        }
        // Runs for precompiled words as well, so both routes give the same kind of binding data.
        // It has to come before the words are moved into the Function.
        auto reflection = reflectSpirv(spirv, stage);
        if (!reflection) {
            if (errorLog) *errorLog = name + ": unsupported resource declarations";
            return nullptr;
        }
        functions.emplace(name, std::make_shared<Function>(name, stage, std::move(spirv), std::move(*reflection)));
    }
    if (functions.empty()) {
        if (errorLog) *errorLog = "no kernel, vertex or fragment function in the source";
        return nullptr;
    }
    return std::make_shared<Library>(std::move(functions));
}

// ---------------------------------------------------------------- Pipeline cache

PipelineCache::PipelineCache(std::shared_ptr<Device> device, VkPipelineCache cache)
    : device_(std::move(device)), cache_(cache) {}

// The shared device is released after this body, as a member, so it is still alive for the call.
PipelineCache::~PipelineCache() { vkDestroyPipelineCache(device_->vkDevice(), cache_, nullptr); }

// Vulkan's two-call pattern: ask for the size, then fetch. If the cache grows between the calls,
// the second returns VK_INCOMPLETE, which is treated like any other failure and gives an empty
// vector.
std::vector<uint8_t> PipelineCache::serializedData() const {
    size_t size = 0;
    if (vkGetPipelineCacheData(device_->vkDevice(), cache_, &size, nullptr) != VK_SUCCESS) return {};
    std::vector<uint8_t> data(size);
    if (vkGetPipelineCacheData(device_->vkDevice(), cache_, &size, data.data()) != VK_SUCCESS) return {};
    // The second call reports how many bytes it really wrote, which may be fewer than were asked
    // for.
    data.resize(size);
    return data;
}

std::shared_ptr<PipelineCache> Device::newPipelineCache(std::span<const uint8_t> initialData) {
    VkPipelineCacheCreateInfo info{VK_STRUCTURE_TYPE_PIPELINE_CACHE_CREATE_INFO};
    // An empty span is valid here and simply starts an empty cache.
    info.initialDataSize = initialData.size();
    info.pInitialData = initialData.data();
    VkPipelineCache cache = VK_NULL_HANDLE;
    // Data from another driver or a damaged file is refused by the driver; start empty then.
    if (vkCreatePipelineCache(device_, &info, nullptr, &cache) != VK_SUCCESS) {
        // The retry passes no data, so a failure now has nothing to do with the caller's bytes and
        // is reported as nullptr.
        info.initialDataSize = 0;
        info.pInitialData = nullptr;
        if (vkCreatePipelineCache(device_, &info, nullptr, &cache) != VK_SUCCESS) return nullptr;
    }
    return std::make_shared<PipelineCache>(shared_from_this(), cache);
}

// ---------------------------------------------------------------- Pipeline layout

PipelineLayout::PipelineLayout(std::shared_ptr<Device> device, VkDescriptorSetLayout setLayout, VkPipelineLayout layout,
                               std::map<uint32_t, BindingInfo> bindings, uint32_t pushConstantBytes,
                               VkShaderStageFlags stages)
    : device_(std::move(device)), setLayout_(setLayout), layout_(layout), bindings_(std::move(bindings)),
      pushConstantBytes_(pushConstantBytes), stages_(stages) {}

// Pipelines hold their layout through a shared pointer, so both handles stay until the last
// pipeline using them has gone.
PipelineLayout::~PipelineLayout() {
    vkDestroyPipelineLayout(device_->vkDevice(), layout_, nullptr);
    vkDestroyDescriptorSetLayout(device_->vkDevice(), setLayout_, nullptr);
}

// Merges the bindings of all the functions into one set layout and builds the pipeline layout on
// it. On failure it returns nullptr, with the reason in `log` when one is given.
std::shared_ptr<PipelineLayout> PipelineLayout::create(const std::shared_ptr<Device>& device,
                                                       std::vector<const Function*> functions, std::string* log) {
    std::map<uint32_t, BindingInfo> bindings;
    bool push = false;
    VkShaderStageFlags allStages = 0;
    for (const Function* f : functions) {
        // Null entries are allowed: a render pipeline without a fragment function passes one.
        if (!f) continue;
        const auto& r = f->reflection();
        push = push || r.pushConstantBytes > 0;
        for (const auto& [binding, info] : r.bindings) {
            allStages |= info.stages;
            auto [it, inserted] = bindings.emplace(binding, info);
            if (!inserted) {
                // Functions that use the same binding number share one descriptor, so its type and
                // array size must agree. Stages and access may differ and are merged below.
                if (it->second.type != info.type || it->second.count != info.count) {
                    if (log) *log = "binding " + std::to_string(binding) + " is declared differently in two functions";
                    return nullptr;
                }
                it->second.stages |= info.stages;
                // The merged binding is read-only or write-only just when all its users say so: if
                // the vertex stage reads a buffer and the fragment stage writes it, true and false
                // give false, and the write is not lost from view.
                it->second.readOnly = it->second.readOnly && info.readOnly;
                it->second.writeOnly = it->second.writeOnly && info.writeOnly;
            }
        }
        // Added separately from the bindings, since a function that uses nothing but push
        // constants would otherwise be missing from the stage mask.
        allStages |= f->stage() == ShaderStage::vertex     ? VK_SHADER_STAGE_VERTEX_BIT
                     : f->stage() == ShaderStage::fragment ? VK_SHADER_STAGE_FRAGMENT_BIT
                                                           : VK_SHADER_STAGE_COMPUTE_BIT;
    }
    for (const auto& [binding, info] : bindings) {
        // Checked on the merged map, so a number outside the range is refused whichever function
        // declared it.
        if (binding >= kBindingCount) {
            if (log) *log = "binding " + std::to_string(binding) + " lies outside the slot ranges";
            return nullptr;
        }
    }
    std::vector<VkDescriptorSetLayoutBinding> vkBindings;
    for (const auto& [binding, info] : bindings) {
        VkDescriptorSetLayoutBinding b{};
        b.binding = binding;
        b.descriptorType = info.type;
        b.descriptorCount = info.count;
        b.stageFlags = info.stages;
        vkBindings.push_back(b);
    }
    VkDescriptorSetLayoutCreateInfo setInfo{VK_STRUCTURE_TYPE_DESCRIPTOR_SET_LAYOUT_CREATE_INFO};
    // Descriptors are pushed into the command buffer while encoding, so no descriptor pool or
    // allocated sets are involved. Vulkan allows one such set per pipeline layout.
    setInfo.flags = VK_DESCRIPTOR_SET_LAYOUT_CREATE_PUSH_DESCRIPTOR_BIT_KHR;
    setInfo.bindingCount = static_cast<uint32_t>(vkBindings.size());
    setInfo.pBindings = vkBindings.data();
    VkDescriptorSetLayout setLayout = VK_NULL_HANDLE;
    if (vkCreateDescriptorSetLayout(device->vkDevice(), &setInfo, nullptr, &setLayout) != VK_SUCCESS) {
        if (log) *log = "descriptor set layout could not be made";
        return nullptr;
    }
    // The reflection says only that push constants exist, so the range takes the device's limit,
    // capped at 256 bytes: a limit of 128 gives 128, one of 4096 gives 256.
    const uint32_t pushBytes = push ? std::min(device->maxPushConstantBytes(), 256u) : 0;
    // A single range covers all the stages, and Vulkan requires a push to name every stage of the
    // range it touches. The layout therefore keeps this stage mask next to the size.
    VkPushConstantRange range{allStages, 0, pushBytes};
    VkPipelineLayoutCreateInfo layoutInfo{VK_STRUCTURE_TYPE_PIPELINE_LAYOUT_CREATE_INFO};
    layoutInfo.setLayoutCount = 1;
    layoutInfo.pSetLayouts = &setLayout;
    // With a count of zero Vulkan ignores the range, which would be invalid at zero bytes.
    layoutInfo.pushConstantRangeCount = push ? 1 : 0;
    layoutInfo.pPushConstantRanges = &range;
    VkPipelineLayout layout = VK_NULL_HANDLE;
    if (vkCreatePipelineLayout(device->vkDevice(), &layoutInfo, nullptr, &layout) != VK_SUCCESS) {
        // No PipelineLayout owns the set layout yet, so it has to be destroyed by hand here.
        vkDestroyDescriptorSetLayout(device->vkDevice(), setLayout, nullptr);
        if (log) *log = "pipeline layout could not be made";
        return nullptr;
    }
    // From here the object owns both Vulkan handles and destroys them in its destructor.
    return std::make_shared<PipelineLayout>(device, setLayout, layout, std::move(bindings), pushBytes, allStages);
}

namespace {

// The caller owns the module and destroys it once the pipeline has been made. VK_NULL_HANDLE
// signals failure.
VkShaderModule makeModule(VkDevice device, const Function& f) {
    VkShaderModuleCreateInfo info{VK_STRUCTURE_TYPE_SHADER_MODULE_CREATE_INFO};
    // Vulkan wants the size in bytes, while the vector counts 32-bit words.
    info.codeSize = f.spirv().size() * sizeof(uint32_t);
    info.pCode = f.spirv().data();
    VkShaderModule module = VK_NULL_HANDLE;
    if (vkCreateShaderModule(device, &info, nullptr, &module) != VK_SUCCESS) return VK_NULL_HANDLE;
    return module;
}

VkBlendFactor toVk(BlendFactor f) {
    switch (f) {
        case BlendFactor::zero: return VK_BLEND_FACTOR_ZERO;
        case BlendFactor::one: return VK_BLEND_FACTOR_ONE;
        case BlendFactor::sourceAlpha: return VK_BLEND_FACTOR_SRC_ALPHA;
        case BlendFactor::oneMinusSourceAlpha: return VK_BLEND_FACTOR_ONE_MINUS_SRC_ALPHA;
        case BlendFactor::destinationAlpha: return VK_BLEND_FACTOR_DST_ALPHA;
        case BlendFactor::oneMinusDestinationAlpha: return VK_BLEND_FACTOR_ONE_MINUS_DST_ALPHA;
    }
    // Reached just for a value that matches no case. Leaving out a default case lets compilers
    // warn when an enumerator is added but not mapped.
    return VK_BLEND_FACTOR_ONE;
}

VkBlendOp toVk(BlendOperation op) {
    switch (op) {
        case BlendOperation::add: return VK_BLEND_OP_ADD;
        case BlendOperation::subtract: return VK_BLEND_OP_SUBTRACT;
        case BlendOperation::reverseSubtract: return VK_BLEND_OP_REVERSE_SUBTRACT;
        case BlendOperation::min: return VK_BLEND_OP_MIN;
        case BlendOperation::max: return VK_BLEND_OP_MAX;
    }
    return VK_BLEND_OP_ADD;
}

VkPrimitiveTopology toVk(PrimitiveType type) {
    switch (type) {
        case PrimitiveType::triangle: return VK_PRIMITIVE_TOPOLOGY_TRIANGLE_LIST;
        case PrimitiveType::triangleStrip: return VK_PRIMITIVE_TOPOLOGY_TRIANGLE_STRIP;
        case PrimitiveType::line: return VK_PRIMITIVE_TOPOLOGY_LINE_LIST;
        // Vulkan expects the vertex shader to write gl_PointSize when points are drawn.
        case PrimitiveType::point: return VK_PRIMITIVE_TOPOLOGY_POINT_LIST;
    }
    return VK_PRIMITIVE_TOPOLOGY_TRIANGLE_LIST;
}

}  // namespace

// ---------------------------------------------------------------- Compute pipeline

ComputePipeline::ComputePipeline(std::shared_ptr<Device> device, std::shared_ptr<PipelineLayout> layout,
                                 VkPipeline pipeline, std::array<uint32_t, 3> threads, std::string label)
    : device_(std::move(device)), layout_(std::move(layout)), pipeline_(pipeline), threads_(threads),
      label_(std::move(label)) {}

ComputePipeline::~ComputePipeline() { vkDestroyPipeline(device_->vkDevice(), pipeline_, nullptr); }

std::shared_ptr<ComputePipeline> Device::newComputePipeline(const ComputePipelineDescriptor& d, std::string* errorLog) {
    const Function* f = d.computeFunction.get();
    // The function may be missing, or belong to a render stage; both are refused before any Vulkan
    // object is made.
    if (!f || f->stage() != ShaderStage::compute) {
        if (errorLog) *errorLog = "no compute function";
        return nullptr;
    }
    auto layout = PipelineLayout::create(shared_from_this(), {f}, errorLog);
    if (!layout) return nullptr;
    const auto& r = f->reflection();
    // Starts as the size compiled into the shader; the loop below replaces the dimensions the
    // caller may choose. The pipeline stores the result.
    std::array<uint32_t, 3> threads = r.localSize;
    std::vector<VkSpecializationMapEntry> entries;
    std::array<uint32_t, 3> values{};
    if (d.threadsPerThreadgroup) {
        for (uint32_t dim = 0; dim < 3; ++dim) {
            // A dimension without a specialization id is fixed in the shader, so the requested
            // value for it is ignored and the compiled one stays.
            if (r.localSizeSpecIds[dim] < 0) continue;
            values[dim] = (*d.threadsPerThreadgroup)[dim];
            threads[dim] = values[dim];
            // Maps a constant id to four bytes at the dimension's place in `values`. With id 3 for
            // x alone and a request of {64, 1, 1}, the one entry is {3, 0, 4} and `threads` starts
            // with 64.
            entries.push_back({static_cast<uint32_t>(r.localSizeSpecIds[dim]), dim * 4u, 4});
        }
    }
    // The product is taken in 64 bits because 65536 * 65536 would wrap to 0 in 32 and pass the
    // limit. Zero sizes are tested separately, as their product is below any limit.
    if (uint64_t(threads[0]) * threads[1] * threads[2] > maxThreadsPerThreadgroup() || threads[0] == 0 ||
        threads[1] == 0 || threads[2] == 0) {
        if (errorLog) *errorLog = "threadgroup size beyond the device's limit";
        return nullptr;
    }
    // Points into `entries` and `values`, so both must stay unchanged until the pipeline has been
    // created.
    VkSpecializationInfo specialization{static_cast<uint32_t>(entries.size()), entries.data(), sizeof(values), values.data()};
    VkShaderModule module = makeModule(device_, *f);
    if (!module) {
        if (errorLog) *errorLog = "shader module could not be made";
        return nullptr;
    }
    VkComputePipelineCreateInfo info{VK_STRUCTURE_TYPE_COMPUTE_PIPELINE_CREATE_INFO};
    info.stage = {VK_STRUCTURE_TYPE_PIPELINE_SHADER_STAGE_CREATE_INFO};
    info.stage.stage = VK_SHADER_STAGE_COMPUTE_BIT;
    info.stage.module = module;
    // sourceForEntryPoint renames the chosen function to `main`, so this name fits whatever the
    // Function is called.
    info.stage.pName = "main";
    // Without entries the shader keeps the defaults of its specialization constants.
    info.stage.pSpecializationInfo = entries.empty() ? nullptr : &specialization;
    info.layout = layout->vkLayout();
    VkPipeline pipeline = VK_NULL_HANDLE;
    const VkResult result = vkCreateComputePipelines(
        device_, d.pipelineCache ? d.pipelineCache->vkPipelineCache() : VK_NULL_HANDLE, 1, &info, nullptr, &pipeline);
    // Vulkan needs the module only while the pipeline is being created, so it goes before the
    // result is checked, and the failure path needs no cleanup of its own.
    vkDestroyShaderModule(device_, module, nullptr);
    if (result != VK_SUCCESS) {
        if (errorLog) *errorLog = "compute pipeline could not be made";
        return nullptr;
    }
    return std::make_shared<ComputePipeline>(shared_from_this(), std::move(layout), pipeline, threads, d.label);
}

// ---------------------------------------------------------------- Render pipeline

RenderPipeline::RenderPipeline(std::shared_ptr<Device> device, std::shared_ptr<PipelineLayout> layout,
                               VkPipeline pipeline, RenderPipelineDescriptor descriptor)
    : device_(std::move(device)), layout_(std::move(layout)), pipeline_(pipeline), descriptor_(std::move(descriptor)) {}

RenderPipeline::~RenderPipeline() { vkDestroyPipeline(device_->vkDevice(), pipeline_, nullptr); }

std::shared_ptr<RenderPipeline> Device::newRenderPipeline(const RenderPipelineDescriptor& d, std::string* errorLog) {
    // The fragment function is optional, for example for a pass that writes depth alone, but one
    // of the wrong stage is refused.
    if (!d.vertexFunction || d.vertexFunction->stage() != ShaderStage::vertex ||
        (d.fragmentFunction && d.fragmentFunction->stage() != ShaderStage::fragment)) {
        if (errorLog) *errorLog = "a vertex function (and optionally a fragment function) is needed";
        return nullptr;
    }
    auto layout = PipelineLayout::create(shared_from_this(), {d.vertexFunction.get(), d.fragmentFunction.get()}, errorLog);
    if (!layout) return nullptr;
    VkShaderModule vs = makeModule(device_, *d.vertexFunction);
    VkShaderModule fs = d.fragmentFunction ? makeModule(device_, *d.fragmentFunction) : VK_NULL_HANDLE;
    // Either module may have failed, so the one that was made is destroyed before returning; the
    // layout frees itself through its shared pointer.
    if (!vs || (d.fragmentFunction && !fs)) {
        if (vs) vkDestroyShaderModule(device_, vs, nullptr);
        if (fs) vkDestroyShaderModule(device_, fs, nullptr);
        if (errorLog) *errorLog = "shader module could not be made";
        return nullptr;
    }
    VkPipelineShaderStageCreateInfo stages[2]{};
    stages[0] = {VK_STRUCTURE_TYPE_PIPELINE_SHADER_STAGE_CREATE_INFO};
    stages[0].stage = VK_SHADER_STAGE_VERTEX_BIT;
    stages[0].module = vs;
    stages[0].pName = "main";
    // Filled in even without a fragment function; stageCount below then leaves this entry out.
    stages[1] = {VK_STRUCTURE_TYPE_PIPELINE_SHADER_STAGE_CREATE_INFO};
    stages[1].stage = VK_SHADER_STAGE_FRAGMENT_BIT;
    stages[1].module = fs;
    stages[1].pName = "main";

    // No vertex attributes or bindings are declared: vertex shaders fetch their data themselves,
    // for example from storage buffers by vertex index.
    VkPipelineVertexInputStateCreateInfo vertexInput{VK_STRUCTURE_TYPE_PIPELINE_VERTEX_INPUT_STATE_CREATE_INFO};
    VkPipelineInputAssemblyStateCreateInfo assembly{VK_STRUCTURE_TYPE_PIPELINE_INPUT_ASSEMBLY_STATE_CREATE_INFO};
    assembly.topology = toVk(d.primitiveType);
    VkPipelineViewportStateCreateInfo viewport{VK_STRUCTURE_TYPE_PIPELINE_VIEWPORT_STATE_CREATE_INFO};
    // Only the counts are fixed here. The rectangles are dynamic state and must be set while
    // encoding, before a draw.
    viewport.viewportCount = 1;
    viewport.scissorCount = 1;
    VkPipelineRasterizationStateCreateInfo raster{VK_STRUCTURE_TYPE_PIPELINE_RASTERIZATION_STATE_CREATE_INFO};
    raster.polygonMode = VK_POLYGON_MODE_FILL;
    // This cull mode and the front face below apply where culling cannot be controlled per draw;
    // elsewhere both are dynamic and the values here are ignored.
    raster.cullMode = VK_CULL_MODE_NONE;
    raster.frontFace = VK_FRONT_FACE_COUNTER_CLOCKWISE;
    raster.depthBiasEnable = d.depthAttachmentFormat ? VK_TRUE : VK_FALSE;  // zero unless setDepthBias
    raster.lineWidth = 1.0f;
    VkPipelineMultisampleStateCreateInfo multisample{VK_STRUCTURE_TYPE_PIPELINE_MULTISAMPLE_STATE_CREATE_INFO};
    multisample.rasterizationSamples = VK_SAMPLE_COUNT_1_BIT;
    VkPipelineDepthStencilStateCreateInfo depth{VK_STRUCTURE_TYPE_PIPELINE_DEPTH_STENCIL_STATE_CREATE_INFO};
    depth.depthTestEnable = d.depthAttachmentFormat ? VK_TRUE : VK_FALSE;
    // Writing needs both a depth attachment and the descriptor's flag. Vulkan also writes no depth
    // while the depth test is off, so the two settings go together.
    depth.depthWriteEnable = d.depthAttachmentFormat && d.depthWriteEnabled ? VK_TRUE : VK_FALSE;
    depth.depthCompareOp = toVkCompareOp(d.depthCompareFunction);
    std::vector<VkPipelineColorBlendAttachmentState> blends;
    std::vector<VkFormat> colorFormats;
    // The order of the descriptor's attachments is the shader's output index. Both vectors grow
    // together, which keeps the blend state count equal to the color format count, as Vulkan
    // requires.
    for (const auto& c : d.colorAttachments) {
        VkPipelineColorBlendAttachmentState b{};
        b.blendEnable = c.blendingEnabled ? VK_TRUE : VK_FALSE;
        b.srcColorBlendFactor = toVk(c.sourceRGBBlendFactor);
        b.dstColorBlendFactor = toVk(c.destinationRGBBlendFactor);
        b.colorBlendOp = toVk(c.rgbBlendOperation);
        b.srcAlphaBlendFactor = toVk(c.sourceAlphaBlendFactor);
        b.dstAlphaBlendFactor = toVk(c.destinationAlphaBlendFactor);
        b.alphaBlendOp = toVk(c.alphaBlendOperation);
        b.colorWriteMask = VK_COLOR_COMPONENT_R_BIT | VK_COLOR_COMPONENT_G_BIT | VK_COLOR_COMPONENT_B_BIT |
                           VK_COLOR_COMPONENT_A_BIT;
        blends.push_back(b);
        colorFormats.push_back(toVkFormat(c.format));
    }
    VkPipelineColorBlendStateCreateInfo blend{VK_STRUCTURE_TYPE_PIPELINE_COLOR_BLEND_STATE_CREATE_INFO};
    blend.attachmentCount = static_cast<uint32_t>(blends.size());
    blend.pAttachments = blends.data();
    VkDynamicState dynamics[] = {VK_DYNAMIC_STATE_VIEWPORT, VK_DYNAMIC_STATE_SCISSOR, VK_DYNAMIC_STATE_DEPTH_BIAS,
                                 VK_DYNAMIC_STATE_CULL_MODE, VK_DYNAMIC_STATE_FRONT_FACE};
    VkPipelineDynamicStateCreateInfo dynamic{VK_STRUCTURE_TYPE_PIPELINE_DYNAMIC_STATE_CREATE_INFO};
    // Culling is the encoder's, per draw, where the device can; otherwise fixed at none.
    dynamic.dynamicStateCount = supportsCullControl() ? 5 : 3;
    dynamic.pDynamicStates = dynamics;
    // Dynamic rendering: the pipeline names its attachment formats in place of a render pass
    // object, so the formats of the pass it is used in must match these.
    VkPipelineRenderingCreateInfo rendering{VK_STRUCTURE_TYPE_PIPELINE_RENDERING_CREATE_INFO};
    rendering.colorAttachmentCount = static_cast<uint32_t>(colorFormats.size());
    rendering.pColorAttachmentFormats = colorFormats.data();
    rendering.depthAttachmentFormat = d.depthAttachmentFormat ? toVkFormat(*d.depthAttachmentFormat) : VK_FORMAT_UNDEFINED;

    VkGraphicsPipelineCreateInfo info{VK_STRUCTURE_TYPE_GRAPHICS_PIPELINE_CREATE_INFO};
    // The create info holds pointers to the local structures and vectors above, so they all have
    // to live, unmoved, until the create call returns.
    info.pNext = &rendering;
    info.stageCount = fs ? 2 : 1;
    info.pStages = stages;
    info.pVertexInputState = &vertexInput;
    info.pInputAssemblyState = &assembly;
    info.pViewportState = &viewport;
    info.pRasterizationState = &raster;
    info.pMultisampleState = &multisample;
    info.pDepthStencilState = &depth;
    info.pColorBlendState = &blend;
    info.pDynamicState = &dynamic;
    info.layout = layout->vkLayout();
    VkPipeline pipeline = VK_NULL_HANDLE;
    // A null cache handle is valid and means that nothing is looked up or stored.
    const VkResult result = vkCreateGraphicsPipelines(
        device_, d.pipelineCache ? d.pipelineCache->vkPipelineCache() : VK_NULL_HANDLE, 1, &info, nullptr, &pipeline);
    // Both modules are destroyed before the result is checked, so success and failure share one
    // cleanup.
    vkDestroyShaderModule(device_, vs, nullptr);
    if (fs) vkDestroyShaderModule(device_, fs, nullptr);
    if (result != VK_SUCCESS) {
        if (errorLog) *errorLog = "render pipeline could not be made";
        return nullptr;
    }
    // The descriptor is copied into the pipeline, which also keeps the shared functions and cache
    // it refers to alive.
    return std::make_shared<RenderPipeline>(shared_from_this(), std::move(layout), pipeline, d);
}

}  // namespace plat::gpu
