"""A first look at ModDovra: what it offers, and the interface exception both ways."""
import ModDovra
import rivederu

Dovra = ModDovra.Dovra

enums = sorted(n for n, v in vars(Dovra).items() if isinstance(v, type) and hasattr(v, "__members__"))
print("enumerations (%d): %s" % (len(enums), ", ".join(enums)))
print("ActionShutter.CLOSE =", int(Dovra.ActionShutter.CLOSE), "| exported:", Dovra.CLOSE is Dovra.ActionShutter.CLOSE)
print("ExceptionErr derives from", Dovra.ExceptionErr.__bases__[0].__qualname__)

# Python raises the interface exception with a description and a code ...
try:
    raise Dovra.ExceptionErr("shutter jammed", 42)
except Dovra.ExceptionErr as err:
    print("caught in Python:", err.args)
    # ... and the middleware carries it natively: the carrier throws dovra::ExceptionErr,
    # which comes back to Python through the module's translator.
    carrier = err._cpp_exception_factory(list(err.args))
    try:
        carrier.throw_cpp_exception()
    except Dovra.ExceptionErr as back:
        print("back from native code:", str(back), "| desc:", back.getDesc(), "| code:", back.getCode())

factory = rivederu.ZebFactory()
print("middleware instance for loop://demo:", factory.getPux(rivederu.Uri("loop://demo/x")) is not None)
