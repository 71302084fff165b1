"""Data access: reading and writing single instances through a data-access client."""
import gc

import pytest

import ModDovra
import rivederu

D = ModDovra.Dovra


@pytest.fixture
def client(factory, uri):
    return rivederu.DataAccessClient(factory, uri)


def motor(client, name, uu=0.0):
    x = D.MotorPositionTopic.staticCreateDataEntityDa(client)
    x.setName(name)
    x.setUu(uu)
    return x


def test_write_then_read_by_key(client, factory, uri):
    motor(client, "m1", 1.5)._internalWriteDa(client)
    motor(client, "m2", 2.5)._internalWriteDa(client)
    out = motor(client, "m1")
    info = rivederu.SampleInfo()
    assert out._internalReadDa(client, info) is None
    assert info.valid and info.sourceTimestamp > 0 and out.getUu() == 1.5
    # Another client of the same URI sees the same store; another URI does not.
    other = motor(client, "m2")
    other._internalReadDa(rivederu.DataAccessClient(factory, uri), info)
    assert other.getUu() == 2.5
    elsewhere = rivederu.DataAccessClient(factory, rivederu.Uri(str(uri) + "-other"))
    missing = motor(client, "m1")
    missing._internalReadDa(elsewhere, info)
    assert not info.valid and missing.getUu() == 0.0


def test_creation_statics(client, factory, uri):
    a = D.ShutterTopicUnion.staticCreateDataEntityDa(client)
    b = D.ShutterTopicUnion.staticCreateDataEntity(factory.getPux(uri))
    assert type(a) is type(b) is D.ShutterTopicUnion and a is not b
    assert a.clone().staticCreateDataEntityDa(client) is not a  # also callable on an instance
    v = D.ShutterTopicUnion.staticMakeVector()
    v.append(a)
    assert v == [a] and D.ShutterTopicUnion.staticMakeVector() == []


class Fresh:
    """A client object whose "ref" makes a new middleware client on every call: only the
    returned object keeps that client alive."""

    def __init__(self, factory, uri):
        self.factory, self.uri = factory, uri

    def ref(self):
        return rivederu.DataAccessClient(self.factory, self.uri).ref()


def test_ref_returning_a_fresh_client(factory, uri):
    fresh = Fresh(factory, uri)
    for i in range(50):
        x = D.MotorPositionTopic.staticCreateDataEntityDa(fresh)
        x.setName("f%d" % i)
        x.setUu(float(i))
        x._internalWriteDa(fresh)
        gc.collect()
        info = rivederu.SampleInfo()
        y = x.cloneKey()
        y._internalReadDa(fresh, info)
        assert info.valid and y.getUu() == float(i)


class Ref:
    def __init__(self, value):
        self.value = value

    def ref(self):
        return self.value


@pytest.mark.parametrize("client_object,error,match", [
    (None, AttributeError, "ref"),
    (object(), AttributeError, "ref"),
    (Ref(None), TypeError, "incompatible function arguments"),
    (Ref(5), RuntimeError, r"Unable to cast Python instance of type <class 'int'> to C\+\+ type "
                           r"'orv::pux::rr::da::DataAccessSync'"),
    (type("NotCallable", (), {"ref": 3})(), TypeError, "not callable"),
], ids=["None", "no-ref", "ref-None", "ref-int", "ref-not-callable"])
def test_bad_clients(client, client_object, error, match):
    x = motor(client, "b")
    info = rivederu.SampleInfo()
    for call in (lambda: x._internalReadDa(client_object, info), lambda: x._internalWriteDa(client_object),
                 lambda: D.MotorPositionTopic.staticCreateDataEntityDa(client_object)):
        with pytest.raises(error, match=match):
            call()


def test_refusals_before_ref_is_called(client):
    calls = []

    class Counting:
        def ref(self):
            calls.append(1)
            return client.ref()

    x = motor(client, "r")
    with pytest.raises(TypeError, match="incompatible function arguments"):
        x._internalReadDa(Counting(), None)
    with pytest.raises(TypeError, match="incompatible function arguments"):
        D.MotorPositionTopic._internalWriteDa(None, Counting())
    with pytest.raises(TypeError, match="incompatible function arguments"):
        D.MotorPositionTopic.staticCreateDataEntity(None)
    assert calls == []
