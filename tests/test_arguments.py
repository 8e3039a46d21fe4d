"""Argument matching and conversion, through the test-only extension whose functions take the
real signatures of the module's functions and return the converted native values."""

from __future__ import annotations

import inspect
import sys
from collections import UserList

import pytest

STR_INTO_LIST = "a str cannot be converted to a list: pass a list (or another sequence) instead"


class Index:
    def __index__(self):
        return 7


class Floaty:
    def __float__(self):
        return 2.5


class PairSequence:
    """Supports the sequence protocol with length 2 without being a list or tuple."""

    def __len__(self):
        return 2

    def __getitem__(self, i):
        if i in (0, 1):
            return float(i + 10)
        raise IndexError(i)


class NoLength(UserList):
    """A sequence whose length cannot be read: conversion still iterates it."""

    def __len__(self):
        raise RuntimeError("no length")


class BrokenIteration(UserList):
    def __iter__(self):
        yield "a"
        raise KeyError("iteration failed")


class StrSubclass(str):
    pass


MATCHING_FAILURES = [
    ("check_drc", (), {}, "check_drc() missing 1 required positional argument: 'gds_path'"),
    ("check_drc", ("a", "b", "c", "d"), {"nope": 1},
     "check_drc() takes from 1 to 3 positional arguments but 4 were given"),
    ("validate_access", ("a", "b", "c", "d", "e"), {},
     "validate_access() takes from 1 to 3 positional arguments but 5 were given"),
    ("generate_svg_from_polygons", ([],) * 7, {},
     "generate_svg_from_polygons() takes from 1 to 6 positional arguments but 7 were given"),
    ("check_drc", ("a",), {"gds_path": "b"},
     "check_drc() got multiple values for argument 'gds_path'"),
    ("check_drc", ("a",), {"rules": []}, "check_drc() got an unexpected keyword argument 'rules'"),
    ("check_drc", (), {"rules": [], "gds_path": "a"},
     "check_drc() got an unexpected keyword argument 'rules'"),
    ("check_drc", (), {"process": None},
     "check_drc() missing 1 required positional argument: 'gds_path'"),
    ("validate_access", ("a",), {"api_key": "k", "pdk_name": "b"},
     "validate_access() got multiple values for argument 'pdk_name'"),
    ("validate_access", (), {"Pdk_name": "a"},
     "validate_access() got an unexpected keyword argument 'Pdk_name'"),
    ("generate_svg_from_polygons", ([], 1), {"width": 2},
     "generate_svg_from_polygons() got multiple values for argument 'width'"),
]


@pytest.mark.parametrize(("function", "args", "kwargs", "text"), MATCHING_FAILURES,
                         ids=[m[3] for m in MATCHING_FAILURES])
def test_argument_matching_failures(argtest, function, args, kwargs, text):
    with pytest.raises(TypeError) as info:
        getattr(argtest, function)(*args, **kwargs)
    assert type(info.value) is TypeError
    assert str(info.value) == text


def test_keyword_only_parameters_cannot_be_positional(argtest):
    with pytest.raises(TypeError) as info:
        argtest.validate_access("a", "b", "c", True)
    assert str(info.value) == "validate_access() takes from 1 to 3 positional arguments but 4 were given"


def test_one_positional_too_many_says_was(argtest):
    # Only reachable with one positional parameter; the message form is checked through the
    # largest signature instead: the count passed decides "was"/"were".
    with pytest.raises(TypeError) as info:
        argtest.check_drc(*"abcd")
    assert str(info.value).endswith("but 4 were given")


def test_arguments_by_position_and_keyword_convert_alike(argtest):
    assert argtest.check_drc("g.gds") == ("g.gds", "", "", None, None)
    assert argtest.check_drc(gds_path="g", api_key="k", project_slug="p", process="x",
                             builtin_rule_names=("a", "b")) == ("g", "p", "k", "x", ["a", "b"])
    assert argtest.check_drc("g", "p", "k", process=None, builtin_rule_names=None) == (
        "g", "p", "k", None, None)
    assert argtest.validate_access("pdk") == ("pdk", "", "", False)
    assert argtest.validate_access("p", "k", "pk", check_pdk_access=True) == ("p", "k", "pk", True)
    assert argtest.generate_svg_from_polygons([]) == ([], 80, 80, "dark", 0.05, 1.0)


def test_texts_keep_every_character(argtest):
    text = "ünïcödé \x00 \U0001f600 ' \""
    assert argtest.check_drc(text, StrSubclass("sub"))[:2] == (text, "sub")


CONVERSION_FAILURES = [
    ("int gds_path", "check_drc", (5,), {}, TypeError,
     "argument 'gds_path': 'int' object cannot be cast as 'str'"),
    ("None project_slug", "check_drc", ("g", None), {}, TypeError,
     "argument 'project_slug': 'NoneType' object cannot be cast as 'str'"),
    ("bytes api_key", "validate_access", ("p", b"k"), {}, TypeError,
     "argument 'api_key': 'bytes' object cannot be cast as 'str'"),
    ("int process", "check_drc", ("g",), {"process": 3}, TypeError,
     "argument 'process': 'int' object cannot be cast as 'str'"),
    ("str rule list", "check_drc", ("g",), {"builtin_rule_names": "ab"}, TypeError,
     "argument 'builtin_rule_names': " + STR_INTO_LIST),
    ("set rule list", "check_drc", ("g",), {"builtin_rule_names": {"a"}}, TypeError,
     "argument 'builtin_rule_names': 'set' object cannot be cast as 'Sequence'"),
    ("int in rule list", "check_drc", ("g",), {"builtin_rule_names": ["a", 1]}, TypeError,
     "argument 'builtin_rule_names': 'int' object cannot be cast as 'str'"),
    ("iteration error", "check_drc", ("g",), {"builtin_rule_names": BrokenIteration(["a"])},
     KeyError, "'iteration failed'"),
    ("int bool", "validate_access", ("p",), {"check_pdk_access": 1}, TypeError,
     "argument 'check_pdk_access': 'int' object cannot be cast as 'bool'"),
    ("None bool", "validate_access", ("p",), {"check_pdk_access": None}, TypeError,
     "argument 'check_pdk_access': 'NoneType' object cannot be cast as 'bool'"),
    ("str polygons", "generate_svg_from_polygons", ("ab",), {}, TypeError,
     "argument 'polygons': " + STR_INTO_LIST),
    ("str ring", "generate_svg_from_polygons", (["ab"],), {}, TypeError,
     "argument 'polygons': " + STR_INTO_LIST),
    ("int polygon", "generate_svg_from_polygons", ([1],), {}, TypeError,
     "argument 'polygons': 'int' object cannot be cast as 'Sequence'"),
    ("dict points", "generate_svg_from_polygons", ([[{}]],), {}, TypeError,
     "argument 'polygons': 'dict' object cannot be cast as 'Sequence'"),
    ("three coordinates", "generate_svg_from_polygons", ([[[(1, 2, 3)]]],), {}, ValueError,
     "expected a sequence of length 2 (got 3)"),
    ("empty point", "generate_svg_from_polygons", ([[[[]]]],), {}, ValueError,
     "expected a sequence of length 2 (got 0)"),
    ("int point", "generate_svg_from_polygons", ([[[5]]],), {}, TypeError,
     "argument 'polygons': 'int' object cannot be cast as 'Sequence'"),
    ("two-character str point", "generate_svg_from_polygons", ([[["ab"]]],), {}, TypeError,
     "argument 'polygons': must be real number, not str"),
    ("None coordinate", "generate_svg_from_polygons", ([[[(1, None)]]],), {}, TypeError,
     "argument 'polygons': must be real number, not NoneType"),
    ("negative width", "generate_svg_from_polygons", ([], -1), {}, OverflowError,
     "out of range integral type conversion attempted"),
    ("width 2**32", "generate_svg_from_polygons", ([], 2**32), {}, OverflowError,
     "out of range integral type conversion attempted"),
    ("height 2**40", "generate_svg_from_polygons", ([],), {"height": 2**40}, OverflowError,
     "out of range integral type conversion attempted"),
    ("width 2**70", "generate_svg_from_polygons", ([], 2**70), {}, OverflowError,
     "Python int too large to convert to C long"),
    ("float width", "generate_svg_from_polygons", ([], 80.0), {}, TypeError,
     "argument 'width': 'float' object cannot be interpreted as an integer"),
    ("None theme", "generate_svg_from_polygons", ([],), {"theme": None}, TypeError,
     "argument 'theme': 'NoneType' object cannot be cast as 'str'"),
    ("str eps", "generate_svg_from_polygons", ([],), {"simplify_eps": "0.1"}, TypeError,
     "argument 'simplify_eps': must be real number, not str"),
    ("huge int padding", "generate_svg_from_polygons", ([],), {"bbox_padding": 10**400},
     OverflowError, "int too large to convert to float"),
    ("lone surrogate", "check_drc", ("\ud800",), {}, UnicodeEncodeError, None),
]


@pytest.mark.parametrize(("function", "args", "kwargs", "exc", "text"),
                         [c[1:] for c in CONVERSION_FAILURES],
                         ids=[c[0] for c in CONVERSION_FAILURES])
def test_argument_conversion_failures(argtest, function, args, kwargs, exc, text):
    with pytest.raises(exc) as info:
        getattr(argtest, function)(*args, **kwargs)
    assert type(info.value) is exc
    if text is not None:
        assert str(info.value) == text


def test_first_failing_parameter_decides(argtest):
    with pytest.raises(TypeError) as info:
        argtest.check_drc(1, 2, api_key=3)
    assert str(info.value) == "argument 'gds_path': 'int' object cannot be cast as 'str'"


class RaisesTypeErrorWithCause:
    def __float__(self):
        try:
            raise KeyError("root")
        except KeyError as root:
            raise TypeError("float failed") from root


class RaisesTypeErrorSubclass:
    class Special(TypeError):
        pass

    def __float__(self):
        raise self.Special("special")


def test_type_error_is_renamed_with_its_cause(argtest):
    with pytest.raises(TypeError) as info:
        argtest.generate_svg_from_polygons([], simplify_eps=RaisesTypeErrorWithCause())
    assert type(info.value) is TypeError
    assert str(info.value) == "argument 'simplify_eps': float failed"
    assert isinstance(info.value.__cause__, KeyError)
    assert info.value.__cause__.args == ("root",)


def test_type_error_subclass_is_raised_unchanged(argtest):
    with pytest.raises(RaisesTypeErrorSubclass.Special) as info:
        argtest.generate_svg_from_polygons([], bbox_padding=RaisesTypeErrorSubclass())
    assert str(info.value) == "special"


def test_renamed_type_error_without_cause_has_none(argtest):
    with pytest.raises(TypeError) as info:
        argtest.check_drc(1)
    assert info.value.__cause__ is None


def test_numeric_conversions(argtest):
    result = argtest.generate_svg_from_polygons(
        [[[(1, 2), [3.5, -4.25], PairSequence()]], []], True, Index(), "", Floaty(), -3)
    assert result == ([[[(1.0, 2.0), (3.5, -4.25), (10.0, 11.0)]], []], 1, 7, "", 2.5, -3.0)
    result = argtest.generate_svg_from_polygons([[[(float("nan"), float("inf"))]]], 4294967295, 0,
                                                simplify_eps=float("nan"))
    (((point,),),), width, height, _, eps, _ = result
    assert point[0] != point[0] and point[1] == float("inf")
    assert (width, height) == (4294967295, 0)
    assert eps != eps


def test_lists_accept_any_sequence_and_unreadable_lengths(argtest):
    assert argtest.check_drc("g", builtin_rule_names=NoLength(["a", "b"]))[4] == ["a", "b"]
    assert argtest.check_drc("g", builtin_rule_names=range(0))[4] == []
    polygons = ((([1, 2],),),)
    assert argtest.generate_svg_from_polygons(polygons)[0] == [[[(1.0, 2.0)]]]


def test_numpy_booleans_are_accepted(argtest):
    import numpy
    assert argtest.validate_access("p", check_pdk_access=numpy.bool_(True))[3] is True
    assert argtest.validate_access("p", check_pdk_access=numpy.False_)[3] is False
    with pytest.raises(TypeError) as info:
        argtest.validate_access("p", check_pdk_access=numpy.int64(1))
    assert str(info.value) == "argument 'check_pdk_access': 'int64' object cannot be cast as 'bool'"


def _numpy_like_bool(**namespace):
    return type("bool_", (), {"__module__": "numpy", **namespace})()


class _BoolFails(Exception):
    pass


def _raise_bool_fails(self):
    raise _BoolFails("no truth")


NUMPY_LIKE_FAILURES = [
    ("__bool__ returns an int", _numpy_like_bool(__bool__=lambda self: 1), TypeError,
     "argument 'check_pdk_access': 'int' object cannot be cast as 'bool'"),
    ("no __bool__", _numpy_like_bool(), TypeError,
     "argument 'check_pdk_access': object of type '<class 'numpy.bool_'>' "
     "does not define a '__bool__' conversion"),
    ("__bool__ raises", _numpy_like_bool(__bool__=_raise_bool_fails), _BoolFails, "no truth"),
]


@pytest.mark.parametrize(("value", "exc", "text"), [c[1:] for c in NUMPY_LIKE_FAILURES],
                         ids=[c[0] for c in NUMPY_LIKE_FAILURES])
def test_numpy_like_bool_failures(argtest, value, exc, text):
    with pytest.raises(exc) as info:
        argtest.validate_access("p", check_pdk_access=value)
    assert type(info.value) is exc
    assert str(info.value) == text


def test_numpy_like_bool_uses_the_types_own_truth(argtest):
    assert argtest.validate_access("p", check_pdk_access=_numpy_like_bool(
        __bool__=lambda self: True))[3] is True


@pytest.mark.parametrize("function", ["validate_access", "check_drc", "generate_svg_from_polygons"])
def test_signatures_are_inspectable(argtest, function):
    expected = {
        "validate_access": "(pdk_name, api_key='', pdk_key='', *, check_pdk_access=False)",
        "check_drc": "(gds_path, project_slug='', api_key='', *, process=None, builtin_rule_names=None)",
        "generate_svg_from_polygons":
            "(polygons, width=80, height=80, theme='dark', simplify_eps=0.05, bbox_padding=1.0)",
    }[function]
    assert str(inspect.signature(getattr(argtest, function))) == expected
