// Badge numbers: types, result messages, CRIC conversion, badge model.
