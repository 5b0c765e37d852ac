/*
 * Turns formula source into a Program in one pass over the tokens, by recursive descent for
 * statements and precedence climbing for operators. Names are resolved at the moment they are
 * read: the function's scope, then the shared top-level names, and a plain name nobody declared
 * becomes a variable of the caller's list. Because of the single pass, order counts: a function
 * has to be declared, at least with FORWARD, before its first call, and frame sizes are known just
 * after a body has been read. Nodes pass through the Builder on their way into the tree. Each
 * Parser serves one source text.
 */
#include "formula/parser.h"

#include <algorithm>
#include <initializer_list>
#include <numbers>
#include <unordered_map>

#include "formula/builder.h"
#include "formula/lexer.h"
#include "formula/nodes.h"
#include "formula/text_util.h"

namespace formula::detail {

namespace {

// What a declared name stands for. kind decides which fields count: slot and readonly for Slot,
// constant for Const, fn for Func.
struct Sym {
    enum Kind { Slot, Const, Func } kind = Slot;
    std::uint32_t slot = 0;
    bool readonly = false;
    bool shared = false; // seen inside functions: GLOBAL, top-level CONST, FUNCTION
    Value constant;
    Function* fn = nullptr;
};

// Names of the program or of one function, in upper case. Blocks have no scope of their own, so
// two branches of an IF cannot both declare the same name. next is the next free slot and, at the
// end, the frame size.
struct Scope {
    std::unordered_map<std::string, Sym> names;
    std::uint32_t next = 0;
};

// A higher number binds tighter; -1 means the token is no binary operator and ends the expression.
// Comparisons sit between the logical and the bitwise operators: "a > 1 AND b < 2" needs no
// parentheses, and "x BAND 3 = 1" reads as (x BAND 3) = 1.
int binaryPrecedence(Tok t)
{
    switch (t) {
    case Tok::Or: case Tok::Bar: case Tok::Xor: return 1;
    case Tok::And: case Tok::Amp: return 2;
    case Tok::Eq: case Tok::Ne: case Tok::Lt: case Tok::Le: case Tok::Gt: case Tok::Ge: case Tok::Like: return 4;
    case Tok::BarBar: case Tok::Bor: case Tok::Bxor: return 5;
    case Tok::AmpAmp: case Tok::Band: return 6;
    case Tok::ShlOp: case Tok::ShrOp: case Tok::Shl: case Tok::Shr: return 7;
    case Tok::Plus: case Tok::Minus: return 8;
    case Tok::Star: case Tok::Slash: case Tok::Percent: case Tok::Backslash: case Tok::Mod: case Tok::Div: return 9;
    case Tok::Caret: return 11;
    default: return -1;
    }
}

constexpr int kNotOperand = 4;   // NOT takes a comparison
// Equals the precedence of ^, the tightest operator. Raising that one without this constant would
// turn -2^2 into 4.
constexpr int kUnaryOperand = 11; // unary minus takes a power: -2^2 = -4

// Tokens that can follow a complete statement. Used to tell a bare RETURN from one with a value,
// and a procedure call standing alone from one inside an expression.
bool endsStatement(Tok t)
{
    switch (t) {
    case Tok::Semi: case Tok::End: case Tok::EndKw: case Tok::Else: case Tok::Endif:
    case Tok::Wend: case Tok::Next: case Tok::Until:
        return true;
    default:
        return false;
    }
}

// The caller adds the cost of the enclosing statement itself; an empty list weighs 0.
std::uint32_t sumWeights(const std::vector<StmtPtr>& list)
{
    std::uint32_t w = 0;
    for (const StmtPtr& s : list)
        w += s->w;
    return w;
}

class Parser {
public:
    Parser(std::string_view src, Program& prog) : toks_(tokenize(src)), prog_(prog) {}

    void run()
    {
        prog_.main = parseList({Tok::End});
        // Checked after the whole source, because the definition for a FORWARD may come anywhere
        // later.
        for (const auto& f : prog_.functions)
            if (!f->defined)
                fail(f->pos, "Функция " + quoted(f->name) + " объявлена, но не определена");
        // Read after parsing, when every top-level variable has its slot, including those made by
        // FOR loops.
        prog_.frameSize = top_.next;
        // A program that is one numeric expression also gets a direct pointer to it. It points
        // into main, which keeps ownership, so main must not lose that statement while single is
        // used.
        if (prog_.main.size() == 1)
            if (auto* s = dynamic_cast<ExprStmt*>(prog_.main[0].get()); s && s->keep && s->e->type == Type::Number)
                prog_.single = s->e.get();
    }

private:
    // Counts the nesting of expressions and statements, which recurse through the same C++ stack.
    // Without the limit, a long run of opening parentheses could exhaust that stack. The
    // destructor gives the level back on every way out of the guarded method.
    struct Guard {
        Parser& p;
        Guard(Parser& p, std::uint32_t pos) : p(p)
        {
            if (++p.depth_ > Limits::maxNesting)
                fail(pos, "Слишком глубокая вложенность");
        }
        ~Guard() { --p.depth_; }
    };

    const Token& peek() const { return toks_[at_]; }
    // Stays on the last token instead of running past it, so peek is valid after any number of
    // calls. The tokens are not changed after construction, so the reference stays good while
    // parsing goes on.
    const Token& take() { return toks_[at_ < toks_.size() - 1 ? at_++ : at_]; }
    bool accept(Tok t)
    {
        if (peek().kind != t)
            return false;
        take();
        return true;
    }
    void expect(Tok t)
    {
        if (!accept(t))
            fail(peek().pos, std::string("Ожидается ") + spelling(t));
    }
    const Token& expectName()
    {
        if (peek().kind != Tok::Name)
            fail(peek().pos, "Ожидается имя");
        return take();
    }

    // ---- expressions

    ExprPtr parseExpr(int minPrec)
    {
        // minPrec is the weakest operator this call may take; anything weaker is left for the
        // caller. The loop extends left, which makes equal operators group to the left.
        Guard g(*this, peek().pos);
        ExprPtr left = parseUnary();
        for (;;) {
            const Tok t = peek().kind;
            const int prec = binaryPrecedence(t);
            if (prec < 0 || prec < minPrec)
                return left;
            const std::uint32_t pos = take().pos;
            // One level higher on the right makes 10 - 4 - 3 into (10 - 4) - 3 = 3. The power
            // operator keeps its own level, so 2^3^2 is 2^(3^2) = 512.
            ExprPtr right = parseExpr(t == Tok::Caret ? prec : prec + 1);
            left = build_.binary(t, pos, std::move(left), std::move(right));
        }
    }

    ExprPtr parseUnary()
    {
        const Token& t = peek();
        const std::uint32_t pos = t.pos;
        Un op;
        int operandPrec = kUnaryOperand;
        switch (t.kind) {
        // Unary plus makes no node; the operand is returned as it is.
        case Tok::Plus:
            take();
            return parseExpr(kUnaryOperand);
        case Tok::Minus: op = Un::Neg; break;
        case Tok::BangBang: case Tok::Bnot: op = Un::BNot; break;
        // The lower operand level lets NOT a = b mean NOT (a = b).
        case Tok::Bang: case Tok::Not: op = Un::Not; operandPrec = kNotOperand; break;
        default: return parsePrimary();
        }
        take();
        ExprPtr a = parseExpr(operandPrec);
        // Both facts are taken before a is moved into the node. ka stays valid, since moving the
        // pointer does not move the node it points to.
        const bool constant = a->isConst();
        const Expr* ka = a.get();
        ExprPtr n = build_.shape(std::make_unique<UnaryNum>(pos, op, std::move(a)), {ka});
        return constant ? build_.fold(std::move(n)) : std::move(n);
    }

    ExprPtr parsePrimary()
    {
        const Token& t = take();
        switch (t.kind) {
        case Tok::Number: return std::make_unique<NumConst>(t.pos, t.number);
        case Tok::Text: return std::make_unique<TextConst>(t.pos, Value(t.text));
        case Tok::True: return std::make_unique<NumConst>(t.pos, 1.0);
        case Tok::False: return std::make_unique<NumConst>(t.pos, 0.0);
        case Tok::Pi: return std::make_unique<NumConst>(t.pos, std::numbers::pi);
        case Tok::LParen: {
            // Parentheses start again at the weakest level, so any operator may stand inside.
            ExprPtr e = parseExpr(0);
            expect(Tok::RParen);
            return e;
        }
        case Tok::Name: return parseName(t);
        case Tok::End: fail(t.pos, "Неожиданный конец формулы");
        default: fail(t.pos, "Ожидается выражение");
        }
    }

    std::vector<ExprPtr> parseArgs()
    {
        std::vector<ExprPtr> args;
        expect(Tok::LParen);
        // Handles "()" separately, because the loop below requires at least one expression, also
        // after each comma.
        if (accept(Tok::RParen))
            return args;
        do
            args.push_back(parseExpr(0));
        while (accept(Tok::Comma));
        expect(Tok::RParen);
        return args;
    }

    // Expects the name in upper case; null if it is not visible here. Inside a function its own
    // names come first and hide shared ones, and an ordinary top-level VAR is not seen at all.
    const Sym* lookup(const std::string& up) const
    {
        if (fnScope_) {
            if (auto it = fnScope_->names.find(up); it != fnScope_->names.end())
                return &it->second;
            if (auto it = top_.names.find(up); it != top_.names.end() && it->second.shared)
                return &it->second;
            return nullptr;
        }
        auto it = top_.names.find(up);
        return it == top_.names.end() ? nullptr : &it->second;
    }

    // A variable read: global slots are the program frame's when read inside a function.
    ExprPtr slotVar(std::uint32_t pos, const Sym& s)
    {
        // At the top level this is false even for a GLOBAL, because the current frame is then the
        // program's own.
        const bool global = fnScope_ && s.shared;
        prog_.simple = false;
        return std::make_unique<SlotVar>(pos, s.slot, global, s.readonly);
    }

    ExprPtr userCall(const Token& t, Function* fn, std::vector<ExprPtr> args, std::size_t nameIndex)
    {
        // The count must match exactly, so the first slots of the callee's frame correspond one to
        // one to the arguments.
        if (args.size() != fn->params)
            fail(t.pos, "Неверное число аргументов функции " + quoted(fn->name));
        // A procedure gives nothing, so it may only stand alone as a statement.
        if (fn->isProcedure && (nameIndex != stmtStart_ || !endsStatement(peek().kind)))
            fail(t.pos, "Процедура " + quoted(fn->name) + " не возвращает значения");
        prog_.simple = false;
        auto n = std::make_unique<UserCall>(t.pos, fn, std::move(args));
        // The list now lives inside the node on the heap, so the reference survives the move of n
        // in the next line.
        const std::vector<ExprPtr>& kids = n->args;
        return build_.shapeList(std::move(n), kids);
    }

    // Called with t already taken. A name before "(" must be a function; otherwise it is tried as
    // a declared name, a built-in that needs no parentheses, and last a list variable.
    ExprPtr parseName(const Token& t)
    {
        // Index of the name itself, kept before the arguments are read, so userCall can tell
        // whether the statement began with it.
        const std::size_t nameIndex = at_ - 1;
        const std::string up = text::upperAscii(t.text);
        if (peek().kind == Tok::LParen) {
            std::vector<ExprPtr> args = parseArgs();
            // A variable of that name does not count here, so a program may have a variable called
            // like a built-in and still call the built-in.
            if (const Sym* s = lookup(up); s && s->kind == Sym::Func)
                return userCall(t, s->fn, std::move(args), nameIndex);
            const Builtin* b = findBuiltin(up);
            if (!b)
                fail(t.pos, "Неизвестная функция " + quoted(t.text));
            return builtinCall(t, b, std::move(args));
        }
        if (const Sym* s = lookup(up)) {
            // Constants are copied into the tree as literals at the place of use, which lets
            // expressions around them fold.
            if (s->kind == Sym::Const)
                return s->constant.isNumber() ? ExprPtr(std::make_unique<NumConst>(t.pos, s->constant.number()))
                                              : ExprPtr(std::make_unique<TextConst>(t.pos, s->constant));
            if (s->kind == Sym::Slot)
                return slotVar(t.pos, *s);
            return userCall(t, s->fn, {}, nameIndex);
        }
        // Functions without arguments may be written without parentheses.
        if (up == "NOW" || up == "DATE" || up == "RND" || up == "RANDOMIZE")
            return builtinCall(t, findBuiltin(up), {});
        // Externs are numbered by first use, ignoring case: in "X + y + x" X gets 0, Y gets 1 and
        // the last x gets 0 again. For a new name the distance to end is the old size, which is
        // the index it is about to take.
        auto it = std::find(prog_.externs.begin(), prog_.externs.end(), up);
        std::uint32_t ext = static_cast<std::uint32_t>(it - prog_.externs.begin());
        if (it == prog_.externs.end()) {
            // The three lists run in parallel and must grow together; spelling and position are
            // those of the first use.
            prog_.externs.push_back(up);
            prog_.externSpelling.push_back(t.text);
            prog_.externPos.push_back(t.pos);
        }
        return std::make_unique<ListVar>(t.pos, ext);
    }

    ExprPtr builtinCall(const Token& t, const Builtin* b, std::vector<ExprPtr> args)
    {
        const int n = static_cast<int>(args.size());
        // Must come before the code below, which takes args[0] to args[2] without looking at the
        // count.
        if (n < b->minArgs || (b->maxArgs >= 0 && n > b->maxArgs))
            fail(t.pos, std::string("Неверное число аргументов функции ") + b->name);
        const std::string name = b->name;
        if (name == "IFF") {
            // A constant condition settles the branch now: a true one picks args[1], a false one
            // args[2], and the other is destroyed with args. List variables named in the dropped
            // branch have already been registered and stay in externs.
            if (args[0]->isConst()) {
                Ctx scratch;
                // If the evaluation throws, nothing has been moved out of args yet. The ordinary
                // node is then built, and the condition is evaluated at run time instead.
                try {
                    return std::move(args[truth(args[0]->num(scratch), args[0]->pos) ? 1 : 2]);
                } catch (const EvalError&) {
                }
            }
            ExprPtr node;
            if (args[1]->type == Type::Number && args[2]->type == Type::Number)
                node = std::make_unique<IffNum>(t.pos, std::move(args[0]), std::move(args[1]), std::move(args[2]));
            else {
                const Type ty = args[1]->type == Type::Text && args[2]->type == Type::Text ? Type::Text : Type::Any;
                node = std::make_unique<IffAny>(t.pos, ty, std::move(args[0]), std::move(args[1]), std::move(args[2]));
            }
            // The children are looked up through the finished node, because the entries of args
            // are empty after the moves.
            auto* raw = node.get();
            const Expr *k0, *k1, *k2;
            if (auto* in = dynamic_cast<IffNum*>(raw)) { k0 = in->cond.get(); k1 = in->a.get(); k2 = in->b.get(); }
            else { auto* ia = static_cast<IffAny*>(raw); k0 = ia->cond.get(); k1 = ia->a.get(); k2 = ia->b.get(); }
            return build_.shape(std::move(node), {k0, k1, k2});
        }
        if (name == "INC" || name == "DEC") {
            // These need the variable itself, not its value, so the slot is taken out of the
            // SlotVar and the node is dropped. Any other first argument goes on to the general
            // path below.
            if (auto* v = dynamic_cast<SlotVar*>(args[0].get()); v && !v->readonly) {
                ExprPtr step = n > 1 ? std::move(args[1]) : nullptr;
                const Expr* ks = step.get();
                prog_.simple = false;
                auto node = std::make_unique<IncVar>(t.pos, v->slot, v->global, name == "INC" ? 1.0 : -1.0, std::move(step));
                return ks ? build_.shape(std::move(node), {ks}) : build_.shape(std::move(node), {});
            }
        }
        // With no arguments all_of is true, so a function without arguments folds if its entry is
        // marked pure.
        const bool constant = b->pure && std::all_of(args.begin(), args.end(), [](const ExprPtr& a) { return a->isConst(); });
        if (b->unary) {
            // For a list variable the node stores just ext and no child, which saves a call.
            // args[0] then remains in args, so ka is valid in both cases until this method
            // returns.
            auto* v = dynamic_cast<ListVar*>(args[0].get());
            const Expr* ka = args[0].get();
            auto node = std::make_unique<UnaryFn>(t.pos, b, v ? nullptr : std::move(args[0]), v ? v->ext : 0);
            ExprPtr shaped = build_.shape(std::move(node), {ka});
            return constant ? build_.fold(std::move(shaped)) : std::move(shaped);
        }
        // Text results, work counted (POS) and the program's names (EXISTS) need the full context.
        if (!b->numImpl || name == "POS" || name == "EXISTS")
            prog_.simple = false;
        Call call{b, t.pos, std::move(args)};
        ExprPtr node;
        if (b->numImpl)
            node = std::make_unique<NumCall>(std::move(call));
        else
            node = std::make_unique<ValCall>(std::move(call));
        // The cast must follow the same numImpl test that chose the class above. The arguments are
        // owned by the node, so the reference outlives the move into shapeList.
        const std::vector<ExprPtr>& kids = b->numImpl ? static_cast<NumCall*>(node.get())->call.args
                                                      : static_cast<ValCall*>(node.get())->call.args;
        node = build_.shapeList(std::move(node), kids);
        return constant ? build_.fold(std::move(node)) : std::move(node);
    }

    // ---- statements

    std::vector<StmtPtr> parseList(std::initializer_list<Tok> ends)
    {
        // Reads up to one of the end tokens and leaves it for the caller to take.
        std::vector<StmtPtr> out;
        auto atEnd = [&] { return std::find(ends.begin(), ends.end(), peek().kind) != ends.end(); };
        for (;;) {
            if (atEnd())
                return out;
            // Empty statements are allowed, so ";;" and a semicolon before the end token do no
            // harm.
            if (accept(Tok::Semi))
                continue;
            // Null means a statement that leaves nothing to run, such as a function definition or
            // a VAR without values.
            if (StmtPtr s = parseStatement())
                out.push_back(std::move(s));
            if (atEnd())
                return out;
            if (!accept(Tok::Semi)) {
                // At the end of the source the message names the last token in ends, so callers
                // put the closing one last: an IF without an end asks for ENDIF, not ELSE.
                if (peek().kind == Tok::End)
                    fail(peek().pos, std::string("Ожидается ") + spelling(*(ends.end() - 1)));
                fail(peek().pos, "Ожидается «;»");
            }
        }
    }

    Sym& declare(const Token& name, Sym s)
    {
        const std::string up = text::upperAscii(name.text);
        Scope& scope = fnScope_ ? *fnScope_ : top_;
        // Just the current scope is searched, so a local name may hide a shared one, but not
        // repeat one of its own function.
        if (scope.names.count(up) || (fnScope_ && s.kind == Sym::Func))
            fail(name.pos, "Имя " + quoted(name.text) + " уже объявлено");
        // Slots are handed out in order of declaration; constants and functions take none.
        if (s.kind == Sym::Slot)
            s.slot = scope.next++;
        // Collects names from all scopes, each once, whichever function they belong to.
        if (std::find(prog_.declared.begin(), prog_.declared.end(), up) == prog_.declared.end())
            prog_.declared.push_back(up);
        return scope.names[up] = std::move(s);
    }

    StmtPtr assign(std::uint32_t pos, const Sym& s, ExprPtr e)
    {
        // Read before e is moved into the node; the other statements take their weights early for
        // the same reason.
        const std::uint32_t w = 1 + e->w;
        auto st = std::make_unique<AssignStmt>(pos, s.slot, fnScope_ && s.shared, std::move(e));
        st->w = w;
        return st;
    }

    // Packs a list into one statement: nothing for an empty list, the statement itself for one,
    // and a BlockStmt for more. Callers must accept null.
    StmtPtr block(std::uint32_t pos, std::vector<StmtPtr> list)
    {
        if (list.empty())
            return nullptr;
        if (list.size() == 1)
            return std::move(list[0]);
        auto b = std::make_unique<BlockStmt>(pos, std::move(list));
        b->w = 1 + sumWeights(b->body);
        return b;
    }

    // VAR, CONST and GLOBAL: a list of names, each with an optional first value.
    StmtPtr parseDeclarations(Tok kind, std::uint32_t pos)
    {
        if (kind == Tok::Global && fnScope_)
            fail(pos, "GLOBAL объявляется только вне функций");
        std::vector<StmtPtr> inits;
        do {
            const Token& name = expectName();
            ExprPtr init;
            if (kind == Tok::Const) {
                expect(Tok::Eq);
                init = parseExpr(0);
                // A constant value is worked out here and kept in the symbol: no slot, no
                // statement. Otherwise, as in CONST k = x * 2 with a list variable x, the name
                // becomes a readonly slot that is assigned once execution gets there.
                if (init->isConst()) {
                    Sym s;
                    s.kind = Sym::Const;
                    s.shared = !fnScope_;
                    s.constant = init->val(scratch_);
                    declare(name, std::move(s));
                    // In a do-while loop, continue goes to the condition, so the comma is still
                    // consumed and the next name follows.
                    continue;
                }
            } else if (accept(Tok::Assign)) {
                init = parseExpr(0);
            }
            Sym s;
            s.readonly = kind == Tok::Const;
            s.shared = kind == Tok::Global || (kind == Tok::Const && !fnScope_);
            // Declared after its value was parsed, so in VAR x := x + 1 the right x still has its
            // earlier meaning, for instance the list variable.
            const Sym& d = declare(name, std::move(s));
            if (init)
                inits.push_back(assign(name.pos, d, std::move(init)));
        } while (accept(Tok::Comma));
        return block(pos, std::move(inits));
    }

    StmtPtr parseFunction(bool procedure, std::uint32_t pos)
    {
        if (fnScope_)
            fail(pos, "Вложенные функции недопустимы");
        const Token& name = expectName();
        const std::string up = text::upperAscii(name.text);
        // Built-in names are refused, so the order in which parseName searches the two kinds
        // cannot change a call's meaning.
        if (findBuiltin(up))
            fail(name.pos, "Имя " + quoted(name.text) + " занято встроенной функцией");
        // Pointers into the token list, which does not change while parsing. The parameters cannot
        // be declared yet, as the function's scope does not exist at this point.
        std::vector<const Token*> params;
        if (accept(Tok::LParen) && !accept(Tok::RParen)) {
            do
                params.push_back(&expectName());
            while (accept(Tok::Comma));
            expect(Tok::RParen);
        }
        Function* fn = nullptr;
        if (auto it = top_.names.find(up); it != top_.names.end()) {
            Function* f = it->second.kind == Sym::Func ? it->second.fn : nullptr;
            // A known name is accepted just as the definition of an earlier FORWARD, with the same
            // kind and number of parameters. Parameter names may differ, because the definition's
            // own are used.
            if (!f || f->defined || f->isProcedure != procedure || f->params != params.size())
                fail(name.pos, "Имя " + quoted(name.text) + " уже объявлено");
            fn = f;
        } else {
            // Held by pointer, so fn and the calls that refer to it stay valid when the list
            // grows.
            prog_.functions.push_back(std::make_unique<Function>());
            fn = prog_.functions.back().get();
            fn->name = name.text;
            fn->isProcedure = procedure;
            fn->pos = name.pos;
            fn->params = static_cast<std::uint32_t>(params.size());
            Sym s;
            s.kind = Sym::Func;
            s.shared = true;
            s.fn = fn;
            // Must run while fnScope_ is still null, so that the name goes into the top-level
            // scope.
            declare(name, std::move(s));
        }
        if (accept(Tok::Forward))
            return nullptr;
        expect(Tok::Begin);
        Scope scope;
        fnScope_ = &scope;
        curFn_ = fn;
        // Parameters are declared first and so take the slots from 0 up. F(a, b) with VAR c in its
        // body has a = 0, b = 1, c = 2 and a frame of 3.
        for (const Token* p : params)
            declare(*p, Sym{});
        fn->defined = true; // before the body, so it may call itself
        fn->body = parseList({Tok::EndKw});
        expect(Tok::EndKw);
        fn->frameSize = scope.next;
        fn->bodyWeight = 1 + sumWeights(fn->body);
        // scope is a local of this method, so the pointer to it must be cleared before returning.
        fnScope_ = nullptr;
        curFn_ = nullptr;
        return nullptr;
    }

    // The loop variable of FOR: an existing variable, or a new one.
    const Sym& loopVariable(const Token& name)
    {
        // Inside a function a top-level VAR is not visible, so its name gives a new local here and
        // leaves the outer variable alone.
        if (const Sym* s = lookup(text::upperAscii(name.text))) {
            if (s->kind != Sym::Slot || s->readonly)
                fail(name.pos, "Нельзя изменить " + quoted(name.text));
            return *s;
        }
        return declare(name, Sym{});
    }

    StmtPtr parseStatement()
    {
        Guard g(*this, peek().pos);
        const Token& t = peek();
        const std::uint32_t pos = t.pos;
        switch (t.kind) {
        case Tok::Begin: {
            take();
            auto list = parseList({Tok::EndKw});
            expect(Tok::EndKw);
            return block(pos, std::move(list));
        }
        case Tok::If: {
            take();
            ExprPtr cond = parseExpr(0);
            expect(Tok::Then);
            auto yes = parseList({Tok::Else, Tok::Endif});
            std::vector<StmtPtr> no;
            if (accept(Tok::Else))
                no = parseList({Tok::Endif});
            expect(Tok::Endif);
            // Both branches are counted, though a run takes one, so the weight is an upper figure
            // for the statement.
            const std::uint32_t w = 1 + cond->w + sumWeights(yes) + sumWeights(no);
            auto s = std::make_unique<IfStmt>(pos, std::move(cond), std::move(yes), std::move(no));
            s->w = w;
            return s;
        }
        case Tok::While: {
            take();
            ExprPtr cond = parseExpr(0);
            expect(Tok::Do);
            auto body = parseList({Tok::Wend});
            expect(Tok::Wend);
            // Covers one round. With a condition of weight 3 and a body of 2 it is 1 + 3 + 2 = 6,
            // given to the node as bodyWeight and to the statement as w.
            const std::uint32_t bw = 1 + cond->w + sumWeights(body);
            auto s = std::make_unique<WhileStmt>(pos, std::move(cond), std::move(body), bw);
            s->w = bw;
            return s;
        }
        case Tok::Repeat: {
            take();
            auto body = parseList({Tok::Until});
            expect(Tok::Until);
            ExprPtr cond = parseExpr(0);
            const std::uint32_t bw = 1 + cond->w + sumWeights(body);
            auto s = std::make_unique<RepeatStmt>(pos, std::move(body), std::move(cond), bw);
            s->w = bw;
            return s;
        }
        case Tok::For: {
            take();
            const Token& name = expectName();
            expect(Tok::Assign);
            ExprPtr from = parseExpr(0);
            expect(Tok::To);
            ExprPtr to = parseExpr(0);
            ExprPtr step;
            if (accept(Tok::Step))
                step = parseExpr(0);
            expect(Tok::Do);
            // Resolved after the bounds, so in FOR i := i TO 9 with a new i the right one is still
            // the list variable. It must come before the body, which reads the loop variable.
            const Sym& v = loopVariable(name);
            const std::uint32_t slot = v.slot;
            const bool global = fnScope_ && v.shared;
            auto body = parseList({Tok::Next});
            expect(Tok::Next);
            const std::uint32_t bw = 2 + sumWeights(body);
            const std::uint32_t w = bw + from->w + to->w + (step ? step->w : 0);
            auto s = std::make_unique<ForStmt>(pos, slot, global, std::move(from), std::move(to), std::move(step),
                                               std::move(body), bw);
            s->w = w;
            return s;
        }
        case Tok::Var: case Tok::Const: case Tok::Global:
            take();
            return parseDeclarations(t.kind, pos);
        case Tok::Function: case Tok::Procedure:
            take();
            return parseFunction(t.kind == Tok::Procedure, pos);
        case Tok::Return: {
            take();
            ExprPtr e;
            // A function must give a value and a procedure must not; at the top level both forms
            // are allowed.
            if (!endsStatement(peek().kind)) {
                if (curFn_ && curFn_->isProcedure)
                    fail(pos, "Процедура не может возвращать значение");
                e = parseExpr(0);
            } else if (curFn_ && !curFn_->isProcedure) {
                fail(peek().pos, "Ожидается выражение");
            }
            const std::uint32_t w = 1 + (e ? e->w : 0);
            auto s = std::make_unique<ReturnStmt>(pos, std::move(e));
            s->w = w;
            return s;
        }
        case Tok::Name:
            // One token of lookahead separates an assignment from an expression that starts with a
            // name. A name is not the last token, so the index is in range.
            if (toks_[at_ + 1].kind == Tok::Assign) {
                take();
                take();
                const Sym* s = lookup(text::upperAscii(t.text));
                // Assignment does not create variables: a list variable or a misspelled name ends
                // here.
                if (!s)
                    fail(pos, "Неизвестная переменная " + quoted(t.text));
                if (s->kind != Sym::Slot || s->readonly)
                    fail(pos, "Нельзя изменить " + quoted(t.text));
                const Sym target = *s;
                return assign(pos, target, parseExpr(0));
            }
            break;
        default:
            break;
        }
        // Set for expression statements alone. userCall compares it with the index of the
        // procedure's name, so "(P)" or "1 + P" is refused.
        stmtStart_ = at_;
        ExprPtr e = parseExpr(0);
        const auto* call = dynamic_cast<const UserCall*>(e.get());
        // A procedure call must not replace the result of an earlier expression. userCall has made
        // sure that such a call is the whole statement.
        const bool keep = !(call && call->fn->isProcedure);
        const std::uint32_t w = 1 + e->w;
        auto s = std::make_unique<ExprStmt>(std::move(e), keep);
        s->w = w;
        return s;
    }

    std::vector<Token> toks_;
    std::size_t at_ = 0;
    Program& prog_;
    int depth_ = 0;
    Scope top_;
    // Null at the top level; otherwise points to the Scope local to parseFunction. It decides
    // where names are declared and whether a slot is global.
    Scope* fnScope_ = nullptr;
    Function* curFn_ = nullptr;
    // Starts with a value that matches no token index.
    std::size_t stmtStart_ = static_cast<std::size_t>(-1);
    Ctx scratch_;
    // Has to be declared after prog_, since members are initialised in the order of declaration.
    Builder build_{prog_};
};

} // namespace

// Fills prog from the source. Lists such as externs and functions are appended to, not cleared, so
// it expects a fresh Program.
void parse(std::string_view src, Program& prog)
{
    Parser(src, prog).run();
}

} // namespace formula::detail
