import glob
import os
import subprocess
import sys

import pytest

import ModDovra

BUILD_PYTHON = os.path.dirname(ModDovra.__file__)


def pyenv_python(series):
    """The pyenv interpreter of a series ("3.11"), or None."""
    root = os.environ.get("PYENV_ROOT", os.path.expanduser("~/.pyenv"))
    found = sorted(glob.glob(os.path.join(root, "versions", series + ".*", "bin", "python" + series)))
    return found[-1] if found else None


def run_python(code, python=None, pythonpath=BUILD_PYTHON, timeout=60):
    """Runs code in a fresh interpreter; returns the completed process (text output)."""
    env = dict(os.environ, PYTHONPATH=pythonpath)
    return subprocess.run([python or sys.executable, "-c", code], env=env, capture_output=True,
                          text=True, timeout=timeout)


@pytest.fixture
def D():
    return ModDovra.Dovra


import datetime
import itertools

import rivederu

_uris = itertools.count()

SECOND = datetime.timedelta(seconds=1)
NO_WAIT = datetime.timedelta(0)


@pytest.fixture
def factory():
    return rivederu.ZebFactory()


@pytest.fixture
def uri():
    """A URI that no other test uses."""
    return rivederu.Uri("loop://test/topic%d" % next(_uris))


@pytest.fixture
def qos():
    return rivederu.PsQosList()


class Topic:
    """Endpoints of one data type on one URI, made the way a user makes them."""

    def __init__(self, cls, factory, uri, qos):
        self.cls, self.factory, self.uri, self.qos = cls, factory, uri, qos

    def publisher(self, props=None):
        return self.cls.staticGetPublisher(self.factory, self.uri, self.qos, props or {})

    def subscriber(self, props=None, qos=None):
        return self.cls.staticGetSubscriber(self.factory, self.uri, qos or self.qos, props or {})

    def mrv(self, props=None):
        return self.cls.staticGetMrvSubscriber(self.factory, self.uri, self.qos, props or {})

    def filter(self):
        return self.cls.staticGetDataEventFilter()


@pytest.fixture
def motor(factory, uri, qos):
    return Topic(ModDovra.Dovra.MotorPositionTopic, factory, uri, qos)


@pytest.fixture
def shutter(factory, uri, qos):
    return Topic(ModDovra.Dovra.ShutterTopicUnion, factory, uri, qos)


def motor_sample(publisher, name, uu=0.0, enc=0.0):
    x = publisher.createDataEntity()
    x.setName(name)
    x.setUu(uu)
    x.setEnc(enc)
    return x
